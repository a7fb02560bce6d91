#include "zodorov/src/modules/names.hpp"

#include <algorithm>
#include <stdexcept>

namespace zodorov::detail {

std::vector<Name> defined_names(const Function& function) {
  std::size_t count = function.params.size();
  for (const auto& [label, block] : function.body) count += block.instructions.size();
  std::vector<Name> names;
  names.reserve(count);
  for (const auto& [name, type] : function.params) names.push_back(name);
  for (const auto& [label, block] : function.body)
    for (const auto& inst : block.instructions)
      if (auto dest = destination(inst)) names.push_back(*dest);
  return names;
}

std::expected<NameIndex, Error> NameIndex::build(std::span<const Name> definitions) {
  if (definitions.size() >= kAbsent) throw std::length_error("NameIndex: too many definitions");
  NameIndex index;
  std::uint32_t highest = 0;
  for (Name name : definitions) highest = std::max(highest, name.value);
  // A table of at most four entries per definition, plus a little slack for small functions.
  index.dense_ = highest < 4 * definitions.size() + 4096;
  if (index.dense_) {
    index.by_name_.assign(definitions.empty() ? 0 : std::size_t{highest} + 1, kAbsent);
    for (std::uint32_t position = 0; position < definitions.size(); ++position) {
      auto& slot = index.by_name_[definitions[position].value];
      if (slot != kAbsent) return std::unexpected(Error::DuplicateDefinition{definitions[position]});
      slot = position;
    }
    return index;
  }
  auto& sorted = index.sorted_;
  sorted.reserve(definitions.size());
  for (std::uint32_t position = 0; position < definitions.size(); ++position)
    sorted.emplace_back(definitions[position], position);
  std::sort(sorted.begin(), sorted.end());
  // Taken in order, the first repeat met is the repeat with the lowest position; within one name
  // that is its second definition.
  std::optional<std::pair<std::uint32_t, Name>> first_repeat;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].first != sorted[i - 1].first || (i >= 2 && sorted[i - 2].first == sorted[i].first))
      continue;
    if (!first_repeat || sorted[i].second < first_repeat->first)
      first_repeat.emplace(sorted[i].second, sorted[i].first);
  }
  if (first_repeat) return std::unexpected(Error::DuplicateDefinition{first_repeat->second});
  return index;
}

std::optional<std::uint32_t> NameIndex::find_sorted(Name name) const {
  auto found = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                [](const auto& entry, Name key) { return entry.first < key; });
  if (found == sorted_.end() || found->first != name) return std::nullopt;
  return found->second;
}

std::expected<void, Error> check_uses_defined(const Function& function, const NameIndex& defined) {
  return for_each_use(function, [&](const Operand& operand) -> std::expected<void, Error> {
    const auto* name = std::get_if<Name>(&operand);
    if (name && !defined.find(*name)) [[unlikely]]
      return std::unexpected(Error::UndefinedName{*name});
    return {};
  });
}

}  // namespace zodorov::detail
