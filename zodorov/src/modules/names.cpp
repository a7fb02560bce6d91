/*
 * Collects a function's defined names, builds a duplicate-checking index over them, sizes the
 * per-function position table, and checks that every register use has a definition.
 */
#include "zodorov/src/modules/names.hpp"

#include <algorithm>
#include <stdexcept>

namespace zodorov::detail {

std::vector<Name> defined_names(const Function& function) {
  std::size_t count = function.params.size();
  for (const auto& [label, block] : function.body) count += block.instructions.size();
  std::vector<Name> names;
  // Parameters plus all instructions bound the result, since instructions without a destination
  // add nothing.
  names.reserve(count);
  for (const auto& [name, type] : function.params) names.push_back(name);
  for (const auto& [label, block] : function.body)
    for (const auto& inst : block.instructions)
      if (auto dest = destination(inst)) names.push_back(*dest);
  return names;
}

std::expected<NameIndex, Error> NameIndex::build(std::span<const Name> definitions) {
  if (definitions.size() >= UINT32_MAX) throw std::length_error("NameIndex: too many definitions");
  NameIndex index;
  for (std::uint32_t position = 0; position < definitions.size(); ++position)
    if (!index.positions_.insert(definitions[position], position))
      return std::unexpected(Error::DuplicateDefinition{definitions[position]});
  return index;
}

void NamePositions::reset(std::size_t definitions) {
  // For example, 10 definitions give a dense table of 104 slots; names at or above 104 go to the
  // hash map.
  dense_.assign(std::min<std::size_t>(4 * definitions + 64, kAbsent), kAbsent);
  sparse_.clear();
}

std::expected<void, Error> check_uses_defined(const Function& function, const NameIndex& defined) {
  return for_each_use(function, [&](const Operand& operand) -> std::expected<void, Error> {
    const auto* name = std::get_if<Name>(&operand);
    // Constants and undef operands are not names and always pass.
    if (name && !defined.find(*name)) [[unlikely]]
      return std::unexpected(Error::UndefinedName{*name});
    return {};
  });
}

}  // namespace zodorov::detail
