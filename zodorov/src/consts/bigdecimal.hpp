// Arbitrary-precision decimals for float constants: an integer of unscaled digits and a signed
// 64-bit scale, the value being digits × 10^-scale. No rounding to a float kind ever happens here.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>

#include "zodorov/src/utils/text.hpp"

namespace zodorov {

using BigInt = boost::multiprecision::cpp_int;

struct BigDecimal {
  BigInt digits;
  std::int64_t scale = 0;

  /// Numeric equality: 1.5 equals 1.50.
  friend bool operator==(const BigDecimal& a, const BigDecimal& b);
};

}  // namespace zodorov

ZV_DECLARE_TEXT(BigDecimal);  // 1.5, 1500, 0.001, 1.5E+30 (bigdecimal.cpp states the rule)
