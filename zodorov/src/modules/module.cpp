#include "zodorov/src/modules/module.hpp"

#include <stdexcept>

namespace zodorov {

void ExternalFunction::remap_types(const IdMap& map) {
  auto remap = [&](Typeref& type) {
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
  for (auto& [uuid, function] : functions) function->remap_types(map);
  for (auto& [uuid, function] : external_functions) function.remap_types(map);
}

bool operator==(const Module& a, const Module& b) {
  if (a.functions.size() != b.functions.size() || a.external_functions != b.external_functions) return false;
  for (auto left = a.functions.begin(), right = b.functions.begin(); left != a.functions.end();
       ++left, ++right) {
    if (left->first != right->first) return false;
    if (left->second == right->second) continue;
    if (!left->second || !right->second || !(*left->second == *right->second)) return false;
  }
  return true;
}

}  // namespace zodorov
