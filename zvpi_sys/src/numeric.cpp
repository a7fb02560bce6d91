/*
 * Computes n! and the n-th Fibonacci number in 64 bits, returning nothing once an intermediate
 * value overflows.
 */
#include "zvpi_sys/src/numeric.hpp"

namespace zvpi_sys {

std::optional<std::uint64_t> factorial(std::uint64_t n) {
  std::uint64_t product = 1;
  for (std::uint64_t i = 2; i <= n; ++i) {
    if (__builtin_mul_overflow(product, i, &product)) return std::nullopt;
  }
  return product;
}

// a and b hold F(i) and F(i+1); n = 5 ends with a = 5.
std::optional<std::uint64_t> fibonacci(std::uint64_t n) {
  std::uint64_t a = 0;
  std::uint64_t b = 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t next = 0;
    if (__builtin_add_overflow(a, b, &next)) return std::nullopt;
    a = b;
    b = next;
  }
  return a;
}

}  // namespace zvpi_sys
