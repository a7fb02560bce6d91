/*
 * Tests that CompactInt and CompactDecimal behave like the BigInt and BigDecimal they hold:
 * ordering, sign and equality across the values where the inline form gives way to a boxed BigInt,
 * which values get boxed, exact narrowing to built-in integers, deep copies and moves of boxed
 * values, and decimal text. ascending() supplies values in strictly increasing order, so their
 * index order is the order the compact values must have.
 */
#include "zodorov/src/consts/compact.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zodorov {
namespace {

// Two to the power `bits` as a BigInt. The tests use it to build the edges of the signed and
// unsigned 64-bit ranges.
BigInt pow2(unsigned bits) { return BigInt(1) << bits; }

// Ascending, across the boundaries between the inline and the boxed forms.
std::vector<BigInt> ascending() {
  // The values must stay strictly increasing and distinct, because the comparison test reads index
  // order as value order.
  return {-pow2(100), -pow2(64),    -pow2(63) - 1, -pow2(63),    -pow2(63) + 1, -1,       0,
          1,          pow2(63) - 1, pow2(63),      pow2(64) - 1, pow2(64),      pow2(100)};
}

TEST(CompactInt, OrdersAndComparesLikeTheBigInteger) {
  const auto values = ascending();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const CompactInt a(values[i]);
    EXPECT_EQ(a.to_bigint(), values[i]);
    EXPECT_EQ(a.sign(), values[i].sign()) << values[i];
    for (std::size_t j = 0; j < values.size(); ++j) {
      const CompactInt b(values[j]);
      // Every pair is compared in both directions, so the three-way result must match the index
      // comparison. For example, -2^63 at index 3 against -1 at index 5 must give less.
      EXPECT_EQ(a <=> b, i <=> j) << values[i] << " vs " << values[j];
      EXPECT_EQ(a == b, i == j) << values[i] << " vs " << values[j];
    }
  }
}

TEST(CompactInt, BoxesOnlyWhatNoMachineWordHolds) {
  for (const BigInt& value : ascending()) {
    // The inline form covers -2^63 up to 2^64 - 1, which joins the int64 and uint64 ranges. So
    // -2^63 - 1 and 2^64 are boxed, while -2^63 and 2^64 - 1 are not.
    const bool wide = value < -pow2(63) || value >= pow2(64);
    EXPECT_EQ(CompactInt(value).boxed() != nullptr, wide) << value;
  }
  // Every construction path lands in the same form, so equal values compare equal.
  EXPECT_EQ(CompactInt(BigInt(5)), CompactInt(5u));
  EXPECT_EQ(CompactInt(BigInt(-1)), CompactInt(std::int8_t{-1}));
  EXPECT_EQ(CompactInt(pow2(64) - 1), CompactInt(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(CompactInt(-pow2(63)), CompactInt(std::numeric_limits<std::int64_t>::min()));
}

TEST(CompactInt, ConvertsToBuiltInIntegersOnlyWhenExact) {
  const CompactInt minus_one(-1);
  EXPECT_EQ(minus_one.to<std::int8_t>(), std::int8_t{-1});
  // -1 has no uint32 value, so the result is nullopt rather than a wrapped 0xFFFFFFFF.
  EXPECT_EQ(minus_one.to<std::uint32_t>(), std::nullopt);
  const CompactInt u32_max(0xFFFFFFFFu);
  EXPECT_EQ(u32_max.to<std::uint32_t>(), 0xFFFFFFFFu);
  EXPECT_EQ(u32_max.to<std::int32_t>(), std::nullopt);
  EXPECT_EQ(CompactInt(pow2(32)).to<std::uint32_t>(), std::nullopt);
  const CompactInt u64_max(pow2(64) - 1);
  EXPECT_EQ(u64_max.to<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u64_max.to<std::int64_t>(), std::nullopt);
  EXPECT_EQ(CompactInt(pow2(64)).to<std::uint64_t>(), std::nullopt);
  // -2^64 is boxed and lies below the int64 minimum, so narrowing fails.
  EXPECT_EQ(CompactInt(-pow2(64)).to<std::int64_t>(), std::nullopt);
}

TEST(CompactInt, BoxedValuesCopyDeeplyAndMoveOut) {
  CompactInt original(pow2(100));
  CompactInt copy = original;
  // Different box addresses show that the copy owns its own BigInt, so reassigning the original on
  // the next line cannot change it.
  EXPECT_NE(copy.boxed(), original.boxed());
  original = CompactInt(7);
  EXPECT_EQ(copy.to_bigint(), pow2(100));
  copy = copy;  // self-assignment keeps the value
  EXPECT_EQ(copy.to_bigint(), pow2(100));

  CompactInt moved = std::move(copy);
  EXPECT_EQ(moved.to_bigint(), pow2(100));
  EXPECT_EQ(copy, CompactInt(0));  // a moved-from value is zero
  moved = CompactInt(-pow2(70));
  EXPECT_EQ(moved.to_bigint(), -pow2(70));
}

TEST(CompactInt, TextIsTheDecimalValue) {
  const std::pair<BigInt, const char*> cases[] = {
      {0, "0"},
      {-7, "-7"},
      {-pow2(63), "-9223372036854775808"},
      {pow2(64) - 1, "18446744073709551615"},
      {-pow2(64), "-18446744073709551616"},
  };
  // -2^63 is held inline and -2^64 is boxed, so both forms are checked to print the signed
  // decimal.
  for (const auto& [value, text] : cases) EXPECT_EQ(text_of(CompactInt(value)), text);
}

TEST(CompactDecimal, KeepsDigitsAndScaleWhetherInlineOrBoxed) {
  const BigDecimal wide{-pow2(80), -3};
  const CompactDecimal compact(wide);
  EXPECT_EQ(compact.digits().to_bigint(), -pow2(80));
  EXPECT_EQ(compact.scale(), -3);
  EXPECT_EQ(compact.to_bigdecimal().digits, wide.digits);
  EXPECT_EQ(text_of(compact), text_of(wide));
  EXPECT_EQ(text_of(CompactDecimal(BigDecimal{-25, 2})), "-0.25");
  // Numeric equality across scales, between inline and boxed digits.
  EXPECT_EQ(CompactDecimal(BigDecimal{BigInt(10) * pow2(70), 1}), CompactDecimal(BigDecimal{pow2(70), 0}));
  // 2^63 fits inline as an unsigned word, while 10·2^63 exceeds 2^64 - 1 and is boxed, so equality
  // here crosses the two forms.
  EXPECT_EQ(CompactDecimal(BigDecimal{pow2(63), 0}), CompactDecimal(BigDecimal{BigInt(10) * pow2(63), 1}));
  // The same digits at scales 1 and 2 are 1.5 and 0.15, which differ.
  EXPECT_NE(CompactDecimal(BigDecimal{15, 1}), CompactDecimal(BigDecimal{15, 2}));
}

}  // namespace
}  // namespace zodorov
