// Miscellaneous instructions: calls, phi nodes, selection, casts and aggregate access.
#pragma once

#include <optional>

#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/modules/symbols.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// clang-format off
#define ZV_CAST_VARIANTS(X) \
  X(Trunc, "trunc") \
  X(ZExt, "zext") \
  X(SExt, "sext") \
  X(FpTrunc, "fptrunc") \
  X(FpExt, "fpext") \
  X(FpToUI, "fptoui") \
  X(FpToSI, "fptosi") \
  X(UIToFp, "uitofp") \
  X(SIToFp, "sitofp") \
  X(PtrToInt, "ptrtoint") \
  X(IntToPtr, "inttoptr") \
  X(Bitcast, "bitcast")
// clang-format on
ZV_KEYWORD_ENUM(CastVariant, ZV_CAST_VARIANTS);

/// A call of `function` with `args`; `dest` and `ty` are absent when the callee returns nothing.
template <ZoDorovOp Op>
struct InvokeLayout {
  static constexpr ZoDorovOp op = Op;
  Operand function;
  OperandList args;
  std::optional<Name> dest;
  std::optional<Typeref> ty;
  std::optional<CallingConvention> cconv;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(InvokeLayout, function), ZV_FIELD(InvokeLayout, args),
                      ZV_FIELD(InvokeLayout, dest), ZV_FIELD(InvokeLayout, ty),
                      ZV_FIELD(InvokeLayout, cconv)};
  }
};

/// Each pair is an incoming value and the label of the predecessor block it comes from.
template <ZoDorovOp Op>
struct PhiLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Typeref ty;
  PhiValues values;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(PhiLayout, dest), ZV_FIELD(PhiLayout, ty), ZV_FIELD(PhiLayout, values)};
  }
};

/// The type comes last in this record.
template <ZoDorovOp Op>
struct SelectLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Operand condition;
  Operand true_value;
  Operand false_value;
  Typeref ty;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(SelectLayout, dest), ZV_FIELD(SelectLayout, condition),
                      ZV_FIELD(SelectLayout, true_value), ZV_FIELD(SelectLayout, false_value),
                      ZV_FIELD(SelectLayout, ty)};
  }
};

/// `ty` is the target type.
template <ZoDorovOp Op>
struct CastLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Typeref ty;
  Operand value;
  CastVariant variant{};
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(CastLayout, dest), ZV_FIELD(CastLayout, ty), ZV_FIELD(CastLayout, value),
                      ZV_FIELD(CastLayout, variant)};
  }
};

template <ZoDorovOp Op>
struct InsertValueLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Typeref ty;
  Operand aggregate;
  Operand value;
  IndexList indices;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(InsertValueLayout, dest), ZV_FIELD(InsertValueLayout, ty),
                      ZV_FIELD(InsertValueLayout, aggregate), ZV_FIELD(InsertValueLayout, value),
                      ZV_FIELD(InsertValueLayout, indices)};
  }
};

template <ZoDorovOp Op>
struct ExtractValueLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Typeref ty;
  Operand aggregate;
  IndexList indices;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(ExtractValueLayout, dest), ZV_FIELD(ExtractValueLayout, ty),
                      ZV_FIELD(ExtractValueLayout, aggregate), ZV_FIELD(ExtractValueLayout, indices)};
  }
};

}  // namespace zodorov
