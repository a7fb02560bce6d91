#include "zodorov/src/consts/decimal_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zodorov {
namespace {

// Both conversions must agree with the integer type's own, digit for digit, on each side of the
// length where they switch to GMP.
TEST(DecimalText, AgreesWithTheIntegerTypeAtEveryLength) {
  std::mt19937_64 rng(3);
  for (const std::size_t length : {1, 17, 18, 19, 36, 1199, 1200, 1201, 1233, 1234, 5000, 20000}) {
    std::string digits(length, '0');
    for (char& ch : digits) ch = static_cast<char>('0' + rng() % 10);
    digits[0] = length > 1 ? static_cast<char>('1' + rng() % 9) : digits[0];
    const BigInt expected(digits);
    EXPECT_EQ(parse_decimal_digits(digits), expected) << length;
    EXPECT_EQ(decimal_text(expected), digits) << length;
    EXPECT_EQ(decimal_text(-expected), (expected.is_zero() ? "" : "-") + digits) << length;
  }
  EXPECT_EQ(decimal_text(BigInt(0)), "0");
  EXPECT_EQ(parse_decimal_digits(std::string(3000, '0') + "42"), BigInt(42));
  const BigInt power = boost::multiprecision::pow(BigInt(2), 5000);
  EXPECT_EQ(decimal_text(power), power.str());
  const BigInt below = power - 1;
  EXPECT_EQ(decimal_text(below), below.str());
}

}  // namespace
}  // namespace zodorov
