// Integer instructions: arithmetic with an overflow policy, division, comparison, shifts, and the
// bitwise and logical connectives.
#pragma once

#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// Name, spelling — in storage order.
// clang-format off
#define ZV_OVERFLOW_POLICIES(X) \
  X(Wrap, "wrap") \
  X(SSat, "ssat") \
  X(USat, "usat") \
  X(STrap, "strap") \
  X(UTrap, "utrap")
// clang-format on
/// What iadd, isub and imul do on overflow: wrap, saturate or trap, as signed or unsigned.
ZV_KEYWORD_ENUM(OverflowSignednessPolicy, ZV_OVERFLOW_POLICIES);

// clang-format off
#define ZV_INTEGER_SIGNEDNESS(X) \
  X(Signed, "signed") \
  X(Unsigned, "unsigned")
// clang-format on
ZV_KEYWORD_ENUM(IntegerSignedness, ZV_INTEGER_SIGNEDNESS);

// clang-format off
#define ZV_ICMP_VARIANTS(X) \
  X(Eq, "eq") \
  X(Ne, "ne") \
  X(Ugt, "ugt") \
  X(Uge, "uge") \
  X(Ult, "ult") \
  X(Ule, "ule") \
  X(Sgt, "sgt") \
  X(Sge, "sge") \
  X(Slt, "slt") \
  X(Sle, "sle")
// clang-format on
ZV_KEYWORD_ENUM(ICmpVariant, ZV_ICMP_VARIANTS);

// clang-format off
#define ZV_ISHIFT_VARIANTS(X) \
  X(Lsl, "lsl") \
  X(Lsr, "lsr") \
  X(Asr, "asr") \
  X(Rol, "rol") \
  X(Ror, "ror")
// clang-format on
ZV_KEYWORD_ENUM(IShiftVariant, ZV_ISHIFT_VARIANTS);

template <ZoDorovOp Op>
using ArithBinary = BinaryWithVariant<Op, OverflowSignednessPolicy>;
template <ZoDorovOp Op>
using ICmpBinary = BinaryWithVariant<Op, ICmpVariant>;
template <ZoDorovOp Op>
using ShiftBinary = BinaryWithVariant<Op, IShiftVariant>;

/// idiv and irem: the signedness is a field of its own name.
template <ZoDorovOp Op>
struct DivBinary {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(DivBinary,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, lhs),
                   (Operand, rhs),
                   (IntegerSignedness, signedness));
};

}  // namespace zodorov
