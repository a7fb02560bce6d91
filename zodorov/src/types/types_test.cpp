/*
 * Tests the text forms of primary types, the round trip of float keywords, and the wildcard
 * encoding of `Typeref`. Each text case formats a `PrimaryType` with fmt and compares the result
 * with a fixed string. The wildcard test changes single bytes of a hand-built identifier to show
 * which bytes `wildcard_number` examines.
 */
#include "zodorov/src/types/types.hpp"

#include <gtest/gtest.h>

namespace zodorov {
namespace {

// A fixed extension identifier whose text form appears verbatim in the expected `ext<...>` strings
// below.
const Uuid kExtId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

TEST(TypeText, PrimaryForms) {
  struct Case {
    PrimaryType type;
    const char* text;
  };
  const Case cases[] = {
      {IType{32}, "i32"},
      {FType::X86Fp80, "x86_fp80"},
      {PtrType{}, "ptr"},
      {LabelType{}, "label"},
      {WildcardType{0}, "A"},
      {WildcardType{25}, "Z"},
      {WildcardType{26}, "_26"},
      {WildcardType{65535}, "_65535"},
      {VectorType{IType{32}, {VcSize::Kind::Fixed, 4}}, "<4 x i32>"},
      {VectorType{IType{32}, {VcSize::Kind::Scalable, 4}}, "<vscale 4 x i32>"},
      {VectorType{FType::Fp32, {VcSize::Kind::Scalable, 2}}, "<vscale 2 x fp32>"},
      {VectorType{WildcardType{1}, {VcSize::Kind::Fixed, 8}}, "<8 x B>"},
      {VectorType{PtrType{}, {VcSize::Kind::Fixed, 0}}, "<0 x ptr>"},
      {ExtType{kExtId, {}}, "ext<67e55044-10b1-426f-9247-bb680e5fe0c8>"},
      {ExtType{kExtId, {1, 2}}, "ext<67e55044-10b1-426f-9247-bb680e5fe0c8>(1, 2)"},
      {VectorType{ExtType{kExtId, {7}}, {VcSize::Kind::Fixed, 2}},
       "<2 x ext<67e55044-10b1-426f-9247-bb680e5fe0c8>(7)>"},
  };
  // Each case formats through the `PrimaryType` text form, so it checks the `std::visit` dispatch
  // as well as the writer of the held alternative.
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.type), c.text);
}

TEST(TypeText, FloatKeywordsRoundTripCaseSensitively) {
  for (std::size_t i = 0; i < keyword_count<FType>; ++i) {
    auto kind = static_cast<FType>(i);
    // Every stored value from 0 to `keyword_count - 1` must come back from its own text.
    EXPECT_EQ(keyword_from_str<FType>(text_of(kind)), kind);
  }
  EXPECT_EQ(keyword_from_str<FType>("x86_fp80"), FType::X86Fp80);
  // Wrong case, a near miss, an empty string and a trailing space all fail, so matching is exact
  // and case-sensitive.
  for (const char* bad : {"FP32", "fp80", "", "fp32 "}) EXPECT_FALSE(keyword_from_str<FType>(bad)) << bad;
}

TEST(Typeref, WildcardEncodingAndTest) {
  EXPECT_EQ(text_of(Typeref::wildcard(0)), "ffffffff-ffff-8fff-bfff-ffffffff0000");
  EXPECT_EQ(text_of(Typeref::wildcard(1)), "ffffffff-ffff-8fff-bfff-ffffffff0100");
  EXPECT_EQ(Typeref::wildcard(0x1234).wildcard_number(), 0x1234);

  // Bytes 8 and 13 are not examined; the low nibble of byte 6 is free too.
  Typeref loose = Typeref::wildcard(3);
  // 0x80 keeps the high nibble 8 that the test requires and clears the low nibble.
  loose.id.bytes[6] = 0x80;
  loose.id.bytes[8] = 0x00;
  loose.id.bytes[13] = 0x00;
  EXPECT_EQ(loose.wildcard_number(), 3);

  // Any other difference fails the test, and so does every registry-issued (version 6) identifier.
  for (int byte : {0, 5, 6, 7, 9, 12}) {
    Typeref other = Typeref::wildcard(3);
    // 0x6F differs from 0xFF in each byte checked; in byte 6 its high nibble is 6 rather than 8.
    other.id.bytes[byte] = 0x6F;
    EXPECT_FALSE(other.is_wildcard()) << byte;
  }
  std::array<std::uint8_t, 6> all_ones{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A version-6 identifier with every other field at its maximum still carries version nibble 6 in
  // byte 6, so it fails the test.
  EXPECT_FALSE(Typeref{Uuid::v6(~0ull, 0x3FFF, all_ones)}.is_wildcard());
}

}  // namespace
}  // namespace zodorov
