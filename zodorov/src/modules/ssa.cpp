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

/// The record's defined name, writable; null when it defines nothing.
template <class R>
Name* destination_slot(R& record) {
  if constexpr (requires { record.dest.has_value(); })
    return record.dest ? &*record.dest : nullptr;
  else if constexpr (requires { record.dest; })
    return &record.dest;
  else
    return nullptr;
}

}  // namespace

std::expected<void, Error> Function::normalize_ssa() {
  detail::NameScratch scratch;
  return detail::normalize_ssa(*this, scratch);
}

namespace detail {

std::expected<void, Error> normalize_ssa(Function& function, NameScratch& scratch) {
  // One walk reads every definition and checks every use, the second writes: a failure leaves the
  // function as it was. A use met before its name's definition (a phi over a back edge) waits until
  // all definitions are known.
  auto& params = function.params;
  auto& body = function.body;
  NamePositions& positions = scratch.positions;
  std::vector<Name>& pending = scratch.pending;
  scratch.reset(function);
  std::uint32_t next = 0;
  std::optional<Name> duplicate;
  auto define = [&](Name name) {
    if (!positions.insert(name, next++) && !duplicate) [[unlikely]]
      duplicate = name;
  };
  auto use = [&](const Operand& operand) {
    if (const auto* name = std::get_if<Name>(&operand); name && !positions.contains(*name))
      pending.push_back(*name);
  };
  for (const auto& [name, type] : params) define(name);
  for (const auto& [label, block] : body) {
    for (const ZoDorov& inst : block.instructions)
      std::visit(
          [&](const auto& record) {
            for_each_operand(record, use);
            if (auto dest = destination(record)) define(*dest);
          },
          inst);
    for_each_operand(block.terminator, use);
  }
  if (duplicate) return std::unexpected(Error::DuplicateDefinition{*duplicate});
  for (Name name : pending)
    if (!positions.contains(name)) return std::unexpected(Error::UndefinedName{name});

  // A definition's new name is its position in definition order.
  auto rewrite = [&](Operand& operand) {
    if (auto* name = std::get_if<Name>(&operand)) *name = Name{*positions.find(*name)};
  };
  next = 0;
  for (auto& [name, type] : params) name = Name{next++};
  for (auto& [label, block] : body) {
    for (ZoDorov& inst : block.instructions)
      std::visit(
          [&](auto& record) {
            for_each_operand(record, rewrite);
            if (Name* dest = destination_slot(record)) *dest = Name{next++};
          },
          inst);
    for_each_operand(block.terminator, rewrite);
  }
  return {};
}

std::expected<void, Error> normalize_ssa_step_by_step(Function& function) {
  // Every use is resolved before anything is written, so a failure leaves the function as it was.
  ZV_TRY_ASSIGN(const auto index, NameIndex::build(defined_names(function)));
  ZV_TRY(check_uses_defined(function, index));
  std::uint32_t next = 0;
  for (auto& [name, type] : function.params) name = Name{next++};
  for (auto& [label, block] : function.body)
    for (auto& inst : block.instructions)
      std::visit(
          [&](auto& record) {
            if (Name* dest = destination_slot(record)) *dest = Name{next++};
          },
          inst);
  const auto rewritten = for_each_use(function, [&](Operand& operand) -> std::expected<void, Error> {
    if (auto* name = std::get_if<Name>(&operand)) *name = Name{*index.find(*name)};
    return {};
  });
  if (!rewritten) throw std::logic_error("normalize_ssa_step_by_step: a checked use did not resolve");
  return {};
}

}  // namespace detail

bool Function::should_be_meta_function() const {
  for (const auto& [label, block] : body)
    for (const auto& inst : block.instructions)
      if (zodorov::is_meta(opcode(inst))) return true;
  return false;
}

}  // namespace zodorov
