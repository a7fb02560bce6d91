// The instruction: `ZoDorov` is a variant over the 37 instruction records generated from opcodes.def,
// and the operations every other component uses to treat instructions alike (destination, operands,
// types, remapping). The operations are written once over the records' field lists.
#pragma once

#include <boost/container/small_vector.hpp>
#include <optional>
#include <type_traits>
#include <variant>

#include "zodorov/src/modules/instructions/fp.hpp"
#include "zodorov/src/modules/instructions/int.hpp"
#include "zodorov/src/modules/instructions/mem.hpp"
#include "zodorov/src/modules/instructions/meta.hpp"
#include "zodorov/src/modules/instructions/misc.hpp"
#include "zodorov/src/modules/instructions/walk.hpp"
#include "zodorov/src/utils/variant.hpp"

namespace zodorov {

// One record type per opcode: IAdd = ArithBinary<ZoDorovOp::IAdd>, and so on.
#define ZV_OPCODE(Record, mnemonic, Family, Layout, ...) using Record = Layout<ZoDorovOp::Record>;
#include "zodorov/src/modules/instructions/opcodes.def"

/// One instruction. The alternative's index is its opcode.
using ZoDorov = detail::VariantOfTail<void
#define ZV_OPCODE(Record, ...) , Record
#include "zodorov/src/modules/instructions/opcodes.def"
                                      >;

/// An instruction record: it knows its opcode and lists its fields.
template <class R>
concept InstructionRecord = FieldRecord<R> && requires {
  { std::remove_cvref_t<R>::op } -> std::convertible_to<ZoDorovOp>;
};

namespace detail {
template <std::size_t... I>
constexpr bool records_match_opcodes(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, ZoDorov>::op == static_cast<ZoDorovOp>(I)) && ...) &&
         (lists_every_member<std::variant_alternative_t<I, ZoDorov>> && ...) &&
         (HasFields<std::variant_alternative_t<I, ZoDorov>> && ...);
}
}  // namespace detail
static_assert(std::variant_size_v<ZoDorov> == opcode_count);
static_assert(detail::records_match_opcodes(std::make_index_sequence<opcode_count>{}),
              "every alternative sits at its opcode's index and lists every member as a field, "
              "visible to generic record code");
// A module holds millions of these: the widest record (invoke, with its callee, its argument list
// and its optional result) sets the size of every instruction.
static_assert(sizeof(ZoDorov) <= 96);

/// The opcode of an instruction.
inline ZoDorovOp opcode(const ZoDorov& inst) { return static_cast<ZoDorovOp>(inst.index()); }
template <InstructionRecord R>
constexpr ZoDorovOp opcode(const R&) {
  return R::op;
}

/// The value the instruction defines: `dest`, or nothing for store, !assert, !assume and an invoke
/// without a result.
template <InstructionRecord R>
constexpr std::optional<Name> destination(const R& record) {
  if constexpr (requires { record.dest; }) return record.dest;
  return std::nullopt;
}
inline std::optional<Name> destination(const ZoDorov& inst) {
  return std::visit([](const auto& record) { return destination(record); }, inst);
}

/// The type of the defined value: `ty` (for getelementptr the result type, not `in_ty`).
template <InstructionRecord R>
constexpr std::optional<Typeref> destination_type(const R& record) {
  if constexpr (requires { record.ty; }) return record.ty;
  return std::nullopt;
}
inline std::optional<Typeref> destination_type(const ZoDorov& inst) {
  return std::visit([](const auto& record) { return destination_type(record); }, inst);
}

using OperandRefs = boost::container::small_vector<const Operand*, 4>;
using OperandMutRefs = boost::container::small_vector<Operand*, 4>;
using TypeRefs = boost::container::small_vector<Typeref, 2>;

/// The operands in their fixed order, read-only.
inline OperandRefs operands(const ZoDorov& inst) {
  OperandRefs refs;
  for_each_operand(inst, [&](const Operand& operand) { refs.push_back(&operand); });
  return refs;
}
/// The same operands in the same order, writable.
inline OperandMutRefs operands_mut(ZoDorov& inst) {
  OperandMutRefs refs;
  for_each_operand(inst, [&](Operand& operand) { refs.push_back(&operand); });
  return refs;
}
/// The types held by the record's own type fields, in field order.
inline TypeRefs referenced_types(const ZoDorov& inst) {
  TypeRefs types;
  for_each_referenced_type(inst, [&](Typeref type) { types.push_back(type); });
  return types;
}

}  // namespace zodorov
