/*
 * Tests `CallingConvention` parsing, text round trips and debug form. The parse cases pin the
 * keyword-first rule, exact case matching, leading zeros, the single "+" sign and both ends of the
 * 32-bit range. The round trips show that printing and parsing agree for every fixed keyword and
 * for `Numbered`.
 */
#include "zodorov/src/modules/symbols.hpp"

#include <gtest/gtest.h>

namespace zodorov {
namespace {

using Kind = CallingConventionKind;

TEST(CallingConvention, Parsing) {
  struct Case {
    const char* text;
    std::optional<CallingConvention> expected;
  };
  // 4294967295 is the largest 32-bit value, so the next one is refused; "cc" with no digits
  // matches the C keyword and never becomes `Numbered`.
  const Case cases[] = {
      {"cc", Kind::C},
      {"fastcc", Kind::FastC},
      {"cfguard_checkcc", Kind::CfguardCheckC},
      {"cc0", CallingConvention::numbered(0)},
      {"cc+7", CallingConvention::numbered(7)},
      {"cc007", CallingConvention::numbered(7)},
      {"cc4294967295", CallingConvention::numbered(4294967295u)},
      {"cc4294967296", std::nullopt},
      {"cc99999999999999999999", std::nullopt},
      {"cc-7", std::nullopt},
      {"cc-0", std::nullopt},
      {"cc+", std::nullopt},
      {"cc++7", std::nullopt},
      {"cc 7", std::nullopt},
      {"cc7 ", std::nullopt},
      {"cc7x", std::nullopt},
      {"ccx", std::nullopt},
      {"FASTCC", std::nullopt},
      {"Cc", std::nullopt},
      {"c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CallingConvention::from_str(c.text), c.expected) << c.text;
}

TEST(CallingConvention, TextRoundTrips) {
  EXPECT_EQ(CallingConvention::numbered(42).to_string(), "cc42");
  EXPECT_EQ(CallingConvention::from_str("cc42"), CallingConvention::numbered(42));
  // Numbered 0 prints as "cc0", which reads back as Numbered 0, not as the C convention ("cc").
  EXPECT_EQ(CallingConvention::from_str(CallingConvention::numbered(0).to_string()),
            CallingConvention::numbered(0));
  // Equality compares kind as well as number, so `Numbered` 0 and C differ even though both hold
  // the number 0.
  EXPECT_NE(CallingConvention::numbered(0), CallingConvention(Kind::C));
  // Runs over the fixed keywords only, since `Numbered` sits at index `keyword_count` and is
  // covered above.
  for (std::size_t i = 0; i < keyword_count<Kind>; ++i) {
    CallingConvention cconv(static_cast<Kind>(i));
    EXPECT_EQ(CallingConvention::from_str(cconv.to_string()), cconv) << cconv.to_string();
  }
}

TEST(CallingConvention, DebugForm) {
  auto debug = [](CallingConvention cconv) {
    fmt::memory_buffer buffer;
    write_debug(fmt::appender(buffer), cconv);
    return fmt::to_string(buffer);
  };
  // Named kinds print their enumerator name ("SwiftTailC"), not their text spelling
  // ("swifttailcc").
  EXPECT_EQ(debug(Kind::SwiftTailC), "SwiftTailC");
  EXPECT_EQ(debug(CallingConvention::numbered(42)), "Numbered(42)");
}

}  // namespace
}  // namespace zodorov
