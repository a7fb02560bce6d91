// Field layouts shared by several instruction families, and the sequence types records hold.
//
// Every instruction record is an instance `Layout<ZoDorovOp::X>` of a layout template (opcodes.def
// names the layout of each record), so records of one layout share one definition while each opcode
// still has a type of its own. Members are declared in field order; `fields()` lists them.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "zodorov/src/modules/instructions/opcodes.hpp"
#include "zodorov/src/modules/operand.hpp"
#include "zodorov/src/utils/compact_list.hpp"
#include "zodorov/src/utils/fields.hpp"

namespace zodorov {

// Sequences: operands are large, so operand sequences live on the heap and keep records small; short
// lists of numbers stay inline. An aggregate's index list is held in the room of a pointer, since
// insertvalue, with two operands beside it, is among the widest records and sets every instruction's
// size.
using OperandList = std::vector<Operand>;
using PhiValues = std::vector<std::pair<Operand, Label>>;
using IndexList = CompactList<std::uint32_t>;
using LabelList = boost::container::small_vector<Label, 4>;

/// dest = lhs op rhs.
template <ZoDorovOp Op>
struct Binary {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(Binary,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, lhs),
                   (Operand, rhs));
};

/// dest = lhs op.variant rhs, where `Variant` is a keyword enumeration (policy, predicate, shift kind).
template <ZoDorovOp Op, class Variant>
struct BinaryWithVariant {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(BinaryWithVariant,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, lhs),
                   (Operand, rhs),
                   (Variant, variant));
};

/// dest = op value.
template <ZoDorovOp Op>
struct Unary {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(Unary,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, value));
};

}  // namespace zodorov
