// Memory instructions: load, store, stack allocation and address computation.
#pragma once

#include <optional>

#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// clang-format off
#define ZV_MEMORY_ORDERINGS(X) \
  X(Unordered, "unordered") \
  X(Monotonic, "monotonic") \
  X(Acq, "acquire") \
  X(Rel, "release") \
  X(AcqRel, "acq_rel") \
  X(SeqCst, "seq_cst")
// clang-format on
/// The ordering of an atomic access; an access without one is not atomic.
ZV_KEYWORD_ENUM(MemoryOrdering, ZV_MEMORY_ORDERINGS);

template <ZoDorovOp Op>
struct LoadLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(LoadLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, addr),
                   (std::optional<std::uint32_t>, alignement),
                   (std::optional<MemoryOrdering>, ordering),
                   (bool, is_volatile, "volatile"));
};

template <ZoDorovOp Op>
struct StoreLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(StoreLayout,
                   (Operand, addr),
                   (Operand, value),
                   (std::optional<std::uint32_t>, alignement),
                   (std::optional<MemoryOrdering>, ordering),
                   (bool, is_volatile, "volatile"));
};

/// `count` values of type `ty` on the stack; the result is a pointer.
template <ZoDorovOp Op>
struct AllocaLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(AllocaLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (Operand, count),
                   (std::optional<std::uint32_t>, alignement));
};

/// The address of an element of a value of type `in_ty` at `base`; `ty` is the result type.
template <ZoDorovOp Op>
struct GepLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(GepLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (Typeref, in_ty),
                   (Operand, base),
                   (OperandList, indices));
};

}  // namespace zodorov
