/*
 * Looks up functions by name, rewrites type identifiers across a module, sizes the thread count
 * for passes over a module, and compares modules by function content. Remapping first checks every
 * function holder and only then changes anything. It then drops identity entries from the map and
 * rewrites the internal functions through raw pointers, one function per index, on several
 * threads. The external functions are rewritten last, one after another.
 */
#include "zodorov/src/modules/module.hpp"

#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace zodorov {

void ExternalFunction::remap_types(const IdMap& map) {
  auto remap = [&](Typeref& type) {
    // Identifiers absent from the map are left as they are, so a partial map only touches the
    // types it names.
    if (auto found = map.find(type); found != map.end()) type = found->second;
  };
  for (auto& param : params) remap(param);
  if (return_type) remap(*return_type);
}

std::optional<FunctionPointer> Module::find_function_uuid_by_name(std::string_view name,
                                                                  bool external) const {
  if (external) {
    for (const auto& [uuid, function] : external_functions)
      if (function.name == name) return ExternalFunctionPointer{uuid};
  } else {
    for (const auto& [uuid, function] : functions)
      if (function && function->name == name) return InternalFunctionPointer{uuid};
  }
  return std::nullopt;
}

void Module::remap_types(const IdMap& map) {
  // Check every holder before touching anything, so a refused remap leaves the module as it was.
  for (const auto& [uuid, function] : functions) {
    if (!function)
      throw std::logic_error("Module::remap_types: module holds an empty function " + uuid.to_string());
    if (function.use_count() != 1)
      throw std::logic_error("Module::remap_types: function " + uuid.to_string() + " is shared");
  }
  // Only identifiers that change need a walk; loading into a registry that numbers the types as
  // the stored one did changes none. The functions are rewritten on threads, each by one.
  std::unordered_map<Typeref, Typeref> changes;
  for (const auto& [from, to] : map)
    if (from != to) changes.emplace(from, to);
  if (changes.empty()) return;
  std::vector<Function*> list;
  list.reserve(functions.size());
  for (auto& [uuid, function] : functions) list.push_back(function.get());
  // A std::map cannot be indexed, so the vector of raw pointers lets each index reach its own
  // function directly; no two indices share a function.
  first_stop_in_order(list.size(), pass_threads(*this), 8, [&](std::size_t i) {
    list[i]->remap_types(changes);
    return true;
  });
  for (auto& [uuid, function] : external_functions) function.remap_types(map);
}

unsigned pass_threads(const Module& module) {
  std::size_t instructions = 0;
  for (const auto& [uuid, function] : module.functions)
    if (function)
      for (const auto& [label, block] : function->body) instructions += block.instructions.size();
  return pass_threads(instructions);
}

bool operator==(const Module& a, const Module& b) {
  // Comparing sizes first keeps the paired walk below from running past the end of b's map.
  if (a.functions.size() != b.functions.size() || a.external_functions != b.external_functions) return false;
  for (auto left = a.functions.begin(), right = b.functions.begin(); left != a.functions.end();
       ++left, ++right) {
    if (left->first != right->first) return false;
    // The same holder, or two nulls, counts as equal without dereferencing; a null on one side
    // only makes the modules unequal.
    if (left->second == right->second) continue;
    if (!left->second || !right->second || !(*left->second == *right->second)) return false;
  }
  return true;
}

}  // namespace zodorov
