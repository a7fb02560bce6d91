// Floating-point instructions. Their layouts are the shared ones; only the comparison predicates are
// their own.
#pragma once

#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// There is deliberately no unordered-only, always-true or always-false predicate.
// clang-format off
#define ZV_FCMP_VARIANTS(X) \
  X(Oeq, "oeq") \
  X(Ogt, "ogt") \
  X(Oge, "oge") \
  X(Olt, "olt") \
  X(Ole, "ole") \
  X(One, "one") \
  X(Ueq, "ueq") \
  X(Ugt, "ugt") \
  X(Uge, "uge") \
  X(Ult, "ult") \
  X(Ule, "ule") \
  X(Une, "une") \
  X(Ord, "ord")
// clang-format on
ZV_KEYWORD_ENUM(FCmpVariant, ZV_FCMP_VARIANTS);

template <ZoDorovOp Op>
using FCmpBinary = BinaryWithVariant<Op, FCmpVariant>;

}  // namespace zodorov
