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
  ZV_RECORD_FIELDS(InvokeLayout,
                   (Operand, function),
                   (OperandList, args),
                   (std::optional<Name>, dest),
                   (std::optional<Typeref>, ty),
                   (std::optional<CallingConvention>, cconv));
};

/// Each pair is an incoming value and the label of the predecessor block it comes from.
template <ZoDorovOp Op>
struct PhiLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(PhiLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (PhiValues, values));
};

/// The type comes last in this record.
template <ZoDorovOp Op>
struct SelectLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(SelectLayout,
                   (Name, dest),
                   (Operand, condition),
                   (Operand, true_value),
                   (Operand, false_value),
                   (Typeref, ty));
};

/// `ty` is the target type.
template <ZoDorovOp Op>
struct CastLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(CastLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, value),
                   (CastVariant, variant));
};

template <ZoDorovOp Op>
struct InsertValueLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(InsertValueLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, aggregate),
                   (Operand, value),
                   (IndexList, indices));
};

template <ZoDorovOp Op>
struct ExtractValueLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(ExtractValueLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, aggregate),
                   (IndexList, indices));
};

}  // namespace zodorov
