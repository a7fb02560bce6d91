// Constants of the IR: integer and float constants with arbitrary-precision values, and function
// pointers. A constant's type is implied by its kind: an integer constant has the integer type of its
// width, a float constant the float type of its kind, a function pointer the pointer type.
//
// Variant lists are in storage order (the index is the encoding tag).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zodorov/src/consts/compact.hpp"
#include "zodorov/src/types/types.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

/// An integer constant. The value is not reduced to the width.
struct IConst {
  IType ty;
  CompactInt value;
  friend bool operator==(const IConst&, const IConst&) = default;
  /// The 64-bit constant with value `n` (taken as unsigned).
  static IConst from(std::uint64_t n) { return IConst{IType{64}, n}; }
};

/// A float constant. The value is not rounded to the kind.
struct FConst {
  FType ty = FType::Fp32;
  CompactDecimal value;
  friend bool operator==(const FConst&, const FConst&) = default;
};

/// A pointer to a function of the module (`Internal`) or to an external function (`External`),
/// by its key in the module's function or external-function map.
struct InternalFunctionPointer {
  Uuid uuid;
  friend constexpr bool operator==(const InternalFunctionPointer&, const InternalFunctionPointer&) = default;
};
struct ExternalFunctionPointer {
  Uuid uuid;
  friend constexpr bool operator==(const ExternalFunctionPointer&, const ExternalFunctionPointer&) = default;
};
using FunctionPointer = std::variant<InternalFunctionPointer, ExternalFunctionPointer>;

using AnyConst = std::variant<IConst, FConst, FunctionPointer>;

// Instructions hold two or three operands each, so these sizes set a module's footprint. Every
// alternative is byte-aligned, so the float constant's 18 bytes and the tag are the whole variant.
static_assert(sizeof(IConst) <= 13 && sizeof(FConst) <= 18 && sizeof(FunctionPointer) <= 17);
static_assert(sizeof(AnyConst) <= 19 && alignof(AnyConst) == 1);

}  // namespace zodorov

ZV_DECLARE_TEXT(IConst);  // i32 -7
ZV_DECLARE_TEXT(FConst);  // fp32 1.5
ZV_DECLARE_TEXT(
    AnyConst);  // as above; function pointers: ptr <unresolved@uuid>, ptr external <unresolved@uuid>
