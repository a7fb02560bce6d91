/*
 * Tests the text forms and the numeric equality of decimals, and the text of each constant kind. A
 * BigDecimal is its digits times ten to the minus scale. The cases fix when the text switches from
 * positional to exponent form, what the extreme int64 scales print, and that equality ignores how
 * a value is split between digits and scale.
 */
#include "zodorov/src/consts/consts.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zodorov {
namespace {

// Builds digits × 10^-scale from a digit string; for example ("15", 1) is 1.5.
BigDecimal decimal(const char* digits, std::int64_t scale) { return BigDecimal{BigInt(digits), scale}; }

TEST(BigDecimalText, PositionalAndExponentForms) {
  // Negating kMin does not fit in an int64, so the exponent for 15 at kMin, which is 1 - kMin =
  // 9223372036854775809, must be computed without 64-bit arithmetic.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    BigDecimal value;
    const char* text;
  };
  // The exponent is the digit count minus one, minus the scale. For 15 at scale -21 that is 2 - 1
  // + 21 = 22, giving 1.5E+22. Trailing digit zeros are kept, so 150 at scale 2 prints 1.50.
  const Case cases[] = {
      {decimal("15", 1), "1.5"},
      {decimal("-25", 2), "-0.25"},
      {decimal("100", 0), "100"},
      {decimal("1", 3), "0.001"},
      {decimal("15", -2), "1500"},
      {decimal("150", 2), "1.50"},
      {decimal("0", 0), "0"},
      {decimal("0", -7), "0"},
      {decimal("0", 2), "0.00"},
      {decimal("-5", 1), "-0.5"},
      // Up to 20 padding zeros stay positional; one more switches to the exponent form.
      {decimal("1", -20), "100000000000000000000"},
      {decimal("15", -21), "1.5E+22"},
      {decimal("15", -29), "1.5E+30"},
      {decimal("1", 21), "0.000000000000000000001"},
      {decimal("7", 22), "7E-22"},
      {decimal("-123", 40), "-1.23E-38"},
      // Extreme scales from untrusted storage print briefly, with the exponent computed exactly.
      {decimal("15", kMin), "1.5E+9223372036854775809"},
      {decimal("15", kMax), "1.5E-9223372036854775806"},
      {decimal("0", kMax), "0E-9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.value), c.text) << c.text;
}

TEST(BigDecimal, EqualityIsNumeric) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(decimal("15", 1), decimal("150", 2));
  EXPECT_EQ(decimal("15", -2), decimal("1500", 0));
  EXPECT_EQ(decimal("0", 5), decimal("0", -3));
  // -10 at scale kMin + 1 equals -1 at scale kMin, so scale alignment must work at the very bottom
  // of the int64 range.
  EXPECT_EQ(decimal("-10", kMin + 1), decimal("-1", kMin));
  EXPECT_NE(decimal("15", 1), decimal("15", 2));
  EXPECT_NE(decimal("15", 1), decimal("-15", 1));
  EXPECT_NE(decimal("1", kMin), decimal("1", 0));
  // A one followed by 400 zeros is exactly 1 at scale 400 and 0.1 at scale 401, so equality must
  // handle digit counts far beyond a machine word.
  const std::string one_then_zeros = "1" + std::string(400, '0');
  EXPECT_EQ(decimal(one_then_zeros.c_str(), 400), decimal("1", 0));
  EXPECT_NE(decimal(one_then_zeros.c_str(), 401), decimal("1", 0));
  EXPECT_EQ(FConst(FType::Fp32, decimal("15", 1)), FConst(FType::Fp32, decimal("150", 2)));
  // FConst also compares its float kind, so equal values of different kinds are different
  // constants.
  EXPECT_NE(FConst(FType::Fp32, decimal("15", 1)), FConst(FType::Fp64, decimal("15", 1)));
}

TEST(ConstText, IntegerFloatAndFunctionPointer) {
  const Uuid id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Case {
    AnyConst value;
    const char* text;
  };
  // Neither kind of constant is reduced to its type: i8 holds 300, and ppc_fp128 prints 2 at scale
  // -10 with its ten padding zeros, which is under the exponent-form limit.
  const Case cases[] = {
      {IConst{IType{32}, BigInt(-7)}, "i32 -7"},
      {IConst::from(0), "i64 0"},
      {IConst::from(std::numeric_limits<std::uint64_t>::max()), "i64 18446744073709551615"},
      {IConst{IType{8}, BigInt(300)}, "i8 300"},
      {IConst{IType{128}, BigInt("-340282366920938463463374607431768211456")},
       "i128 -340282366920938463463374607431768211456"},
      {FConst{FType::Fp32, decimal("15", 1)}, "fp32 1.5"},
      {FConst{FType::PPCFp128, decimal("2", -10)}, "ppc_fp128 20000000000"},
      {FunctionPointer{InternalFunctionPointer{id}}, "ptr <unresolved@67e55044-10b1-426f-9247-bb680e5fe0c8>"},
      {FunctionPointer{ExternalFunctionPointer{id}},
       "ptr external <unresolved@67e55044-10b1-426f-9247-bb680e5fe0c8>"},
  };
  // Formatting goes through the AnyConst writer, so each variant alternative is covered.
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.value), c.text);
}

}  // namespace
}  // namespace zodorov
