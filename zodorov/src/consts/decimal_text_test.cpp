#include "zodorov/src/consts/decimal_text.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace zodorov {
namespace {

// The plain conversions: one digit at a time, quadratic but obviously right.
BigInt plain_parse(std::string_view digits) {
  BigInt value;
  for (char ch : digits) value = value * 10 + (ch - '0');
  return value;
}

// Digit strings of `length` in the shapes that have broken a fast conversion before: random digits,
// all zeros, zeros ahead of one digit, all nines.
std::vector<std::string> shapes(std::size_t length, std::mt19937_64& rng) {
  std::string random(length, '0');
  for (char& ch : random) ch = static_cast<char>('0' + rng() % 10);
  std::string padded(length, '0');
  padded.back() = '7';
  return {random, std::string(length, '0'), padded, std::string(length, '9')};
}

// Both conversions must agree with the plain ones, digit for digit, on each side of the length where
// they switch to GMP, for every value: zero, leading zeros and negatives included.
TEST(DecimalText, AgreesWithThePlainConversionAtEveryLengthAndValue) {
  std::mt19937_64 rng(3);
  for (const std::size_t length : {1, 17, 18, 19, 36, 1199, 1200, 1201, 1233, 1234, 1235, 5000, 20000}) {
    for (const std::string& digits : shapes(length, rng)) {
      const BigInt expected = plain_parse(digits);
      const BigInt parsed = parse_decimal_digits(digits);
      EXPECT_EQ(parsed, expected) << length << " digits starting " << digits.substr(0, 8);
      EXPECT_EQ(decimal_text(expected), expected.str()) << length;
      EXPECT_EQ(decimal_text(-expected), BigInt(-expected).str()) << length;
    }
  }
}

// Printing switches on the bit length: values on each side of it, and zero.
TEST(DecimalText, PrintsValuesAroundTheSwitchLikeThePlainConversion) {
  const BigInt power = boost::multiprecision::pow(BigInt(2), 4096);
  for (const BigInt& value : std::vector<BigInt>{0, -1, power - 1, power, power + 1, -power, power * power}) {
    EXPECT_EQ(decimal_text(value), value.str());
  }
}

TEST(DecimalText, ParsesDecimalNumeralsExactly) {
  EXPECT_EQ(parse_decimal("-12.50e-3"), (BigDecimal{-1250, 5}));
  EXPECT_EQ(parse_decimal("7e+2"), (BigDecimal{7, -2}));
  EXPECT_EQ(parse_decimal("1e-9223372036854775808"), std::unexpected(std::string("exponent overflow")));
  EXPECT_EQ(parse_decimal("0.5e-9223372036854775807"), std::unexpected(std::string("exponent overflow")));
  EXPECT_EQ(parse_decimal("1e9223372036854775807")->scale, -9223372036854775807);
}

// A long numeral converted with no memory to be had throws where GMP would end the process.
TEST(DecimalText, GmpThrowsWhenMemoryIsShort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports an impossible size instead of returning null";
#else
  const std::string digits(5000, '7');
  ASSERT_EQ(decimal_text(parse_decimal_digits(digits)), digits);
  void* (*allocate)(std::size_t) = nullptr;
  mp_get_memory_functions(&allocate, nullptr, nullptr);
  EXPECT_THROW(allocate(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(decimal_text(parse_decimal_digits(digits)), digits);
#endif
}

}  // namespace
}  // namespace zodorov
