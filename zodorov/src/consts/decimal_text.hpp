// Decimal text of arbitrary-precision integers in time close to linear. The integer type converts
// digit by digit, which is quadratic: a numeral of a million digits would take minutes to read or
// print. Long values go through GMP's subquadratic conversions instead.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zodorov/src/consts/bigdecimal.hpp"

namespace zodorov {

/// The value in decimal, with "-" when negative.
std::string decimal_text(const BigInt& value);

/// The value of `digits`, which holds only the digits 0 to 9 (at least one).
BigInt parse_decimal_digits(std::string_view digits);

/// Reads a decimal numeral (sign, digits, optional fraction, optional exponent) exactly; the error
/// is the reason it cannot be represented.
[[nodiscard]] std::expected<BigDecimal, std::string> parse_decimal(std::string_view text);

}  // namespace zodorov
