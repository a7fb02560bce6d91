// Renumbering of value names and the meta-function test. The assembly parser numbers registers by
// first mention, so a parsed function's names follow the text, not the order of definitions;
// renumbering makes them dense in definition order, which the rest of the engine relies on.
#include <stdexcept>
#include <utility>
#include <variant>

#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/modules/names.hpp"
#include "zodorov/src/utils/try.hpp"

namespace zodorov {
namespace {

/// The instruction's defined name, writable; null when it defines nothing.
Name* destination_slot(ZoDorov& inst) {
  return std::visit(
      [](auto& record) -> Name* {
        if constexpr (requires { record.dest.has_value(); })
          return record.dest ? &*record.dest : nullptr;
        else if constexpr (requires { record.dest; })
          return &record.dest;
        else
          return nullptr;
      },
      inst);
}

}  // namespace

std::expected<void, Error> Function::normalize_ssa() {
  // A name defined twice is refused rather than split in two: a use between the definitions would
  // otherwise silently read the later one. Every use is resolved before anything is written, so a
  // failure leaves the function as it was.
  ZV_TRY_ASSIGN(const auto index, detail::NameIndex::build(detail::defined_names(*this)));
  ZV_TRY(detail::check_uses_defined(*this, index));

  // A definition's new name is its position in definition order.
  std::uint32_t next = 0;
  for (auto& [name, type] : params) name = Name{next++};
  for (auto& [label, block] : body)
    for (auto& inst : block.instructions)
      if (Name* dest = destination_slot(inst)) *dest = Name{next++};
  const auto rewritten = detail::for_each_use(*this, [&](Operand& operand) -> std::expected<void, Error> {
    if (auto* name = std::get_if<Name>(&operand)) *name = Name{*index.find(*name)};
    return {};
  });
  if (!rewritten) throw std::logic_error("Function::normalize_ssa: a checked use did not resolve");
  return {};
}

bool Function::should_be_meta_function() const {
  for (const auto& [label, block] : body)
    for (const auto& inst : block.instructions)
      if (zodorov::is_meta(opcode(inst))) return true;
  return false;
}

}  // namespace zodorov
