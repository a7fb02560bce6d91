// The two numeric functions of the module, in plain C++ so they can be tested without Python.
#pragma once

#include <cstdint>
#include <optional>

namespace zvpi_sys {

/// n! in 64 bits; nothing when a product overflows (every n from 21 on).
std::optional<std::uint64_t> factorial(std::uint64_t n);

/// The n-th Fibonacci number, F(0) = 0. The loop also computes F(n + 1), so 92 is the largest n
/// that yields a value; nothing when an addition overflows.
std::optional<std::uint64_t> fibonacci(std::uint64_t n);

}  // namespace zvpi_sys
