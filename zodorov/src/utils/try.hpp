// The one propagation idiom for `std::expected` results: return the error unchanged to the caller.
#pragma once

#include <expected>
#include <utility>

#define ZV_TRY_CONCAT_(a, b) a##b
#define ZV_TRY_NAME_(line) ZV_TRY_CONCAT_(zv_try_result_, line)

/// Evaluates `expr` (an expected); on failure returns its error from the enclosing function.
#define ZV_TRY(expr)                                            \
  do {                                                          \
    if (auto&& zv_try_result = (expr); !zv_try_result)          \
      return std::unexpected(std::move(zv_try_result).error()); \
  } while (false)

/// Declares or assigns `lhs` from the value of `expr` (an expected); on failure returns its error.
///   ZV_TRY_ASSIGN(auto count, reader.u32());
#define ZV_TRY_ASSIGN(lhs, expr) ZV_TRY_ASSIGN_IMPL_(lhs, expr, ZV_TRY_NAME_(__LINE__))
#define ZV_TRY_ASSIGN_IMPL_(lhs, expr, tmp)                 \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
