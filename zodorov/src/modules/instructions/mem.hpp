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
  Name dest;
  Typeref ty;
  Operand addr;
  std::optional<std::uint32_t> alignement;
  std::optional<MemoryOrdering> ordering;
  bool is_volatile = false;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(LoadLayout, dest),     ZV_FIELD(LoadLayout, ty),
                      ZV_FIELD(LoadLayout, addr),     ZV_FIELD(LoadLayout, alignement),
                      ZV_FIELD(LoadLayout, ordering), Field{"volatile", &LoadLayout::is_volatile}};
  }
};

template <ZoDorovOp Op>
struct StoreLayout {
  static constexpr ZoDorovOp op = Op;
  Operand addr;
  Operand value;
  std::optional<std::uint32_t> alignement;
  std::optional<MemoryOrdering> ordering;
  bool is_volatile = false;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(StoreLayout, addr), ZV_FIELD(StoreLayout, value),
                      ZV_FIELD(StoreLayout, alignement), ZV_FIELD(StoreLayout, ordering),
                      Field{"volatile", &StoreLayout::is_volatile}};
  }
};

/// `count` values of type `ty` on the stack; the result is a pointer.
template <ZoDorovOp Op>
struct AllocaLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Typeref ty;
  Operand count;
  std::optional<std::uint32_t> alignement;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(AllocaLayout, dest), ZV_FIELD(AllocaLayout, ty), ZV_FIELD(AllocaLayout, count),
                      ZV_FIELD(AllocaLayout, alignement)};
  }
};

/// The address of an element of a value of type `in_ty` at `base`; `ty` is the result type.
template <ZoDorovOp Op>
struct GepLayout {
  static constexpr ZoDorovOp op = Op;
  Name dest;
  Typeref ty;
  Typeref in_ty;
  Operand base;
  OperandList indices;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(GepLayout, dest), ZV_FIELD(GepLayout, ty), ZV_FIELD(GepLayout, in_ty),
                      ZV_FIELD(GepLayout, base), ZV_FIELD(GepLayout, indices)};
  }
};

}  // namespace zodorov
