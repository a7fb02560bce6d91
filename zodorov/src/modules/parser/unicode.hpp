// The character level of the lexer: the two Unicode properties the assembly text uses, XID_Continue
// (identifier characters) and White_Space (blanks). ASCII is answered inline; the rest goes to tables
// generated from the Unicode data files at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zodorov/src/utils/utf8.hpp"

namespace zodorov::parser {

namespace detail {
bool is_xid_continue_slow(char32_t c);
bool is_white_space_slow(char32_t c);
}  // namespace detail

inline constexpr bool is_ascii_identifier(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// XID_Continue: the characters of identifiers, registers and words.
constexpr bool is_xid_continue(char32_t c) {
  if (c < 0x80) return is_ascii_identifier(c);
  return detail::is_xid_continue_slow(c);
}

/// White_Space: blanks; the lexer excludes the line feed itself.
constexpr bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return detail::is_white_space_slow(c);
}

}  // namespace zodorov::parser
