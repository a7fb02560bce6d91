/*
 * Checks the two property predicates against ICU across the whole code space, and checks the UTF-8
 * decoder on well-formed sequences of each length and on malformed ones.
 */
#include "zodorov/src/modules/parser/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace zodorov::parser {
namespace {

// The generated tables must agree with ICU on every code point.
TEST(Unicode, PropertiesAgreeWithIcu) {
  // The bound is inclusive and the loop covers the surrogates too; ASSERT stops at the first
  // disagreement, so a broken table reports one code point in hex.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto code = static_cast<UChar32>(c);
    ASSERT_EQ(is_xid_continue(c), u_hasBinaryProperty(code, UCHAR_XID_CONTINUE) != 0) << std::hex << code;
    ASSERT_EQ(is_white_space(c), u_hasBinaryProperty(code, UCHAR_WHITE_SPACE) != 0) << std::hex << code;
  }
}

TEST(Unicode, DecodesWellFormedAndRejectsMalformedSequences) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::uint32_t length;
  };
  // Every malformed case expects the replacement character with length 1, so a reader moves on one
  // byte even where, as when cut short, more bytes were there.
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\x80", replacement_character, 1},          // overlong
      {"\xED\xA0\x80", replacement_character, 1},      // surrogate
      {"\xF4\x90\x80\x80", replacement_character, 1},  // above U+10FFFF
      {"\xE2\x82", replacement_character, 1},          // cut short
      {"\x80", replacement_character, 1},              // continuation byte first
  };
  for (const Case& k : cases) {
    const Decoded d = decode_utf8(k.bytes, 0);
    EXPECT_EQ(d.code_point, k.code_point) << k.bytes;
    EXPECT_EQ(d.length, k.length) << k.bytes;
  }
}

}  // namespace
}  // namespace zodorov::parser
