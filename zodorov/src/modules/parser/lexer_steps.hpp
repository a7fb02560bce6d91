// What the lexer's rules (lexer.cpp), its direct path (lexer_direct.cpp) and the token stream
// (token_stream.cpp) share: the byte classes and scans both paths read with, the conversions they
// both make, and the two ways of reading one step of the lexer loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zodorov/src/modules/parser/lexer.hpp"

namespace zodorov::parser::detail {

inline bool is_digit(char ch, unsigned base) {
  if (base <= 10) return ch >= '0' && ch < static_cast<char>('0' + base);
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// What an ASCII byte can be part of, as bits, so the hot loops test one table entry a byte.
enum ByteClass : std::uint8_t { identifier_byte = 1, dot_byte = 2, blank_byte = 4 };
constexpr auto byte_class = [] {
  std::array<std::uint8_t, 128> table{};
  for (char32_t b = 0; b < 0x80; ++b) {
    if (is_ascii_identifier(b)) table[b] |= identifier_byte;
    if (b != '\n' && is_white_space(b)) table[b] |= blank_byte;
  }
  table['.'] |= dot_byte;
  return table;
}();

// Identifier characters (XID_Continue), and also "." when `dots`; returns the end offset.
inline std::size_t scan_identifier(std::string_view text, std::size_t pos, bool dots) {
  const std::uint8_t wanted = dots ? identifier_byte | dot_byte : identifier_byte;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if ((byte_class[byte] & wanted) == 0) break;
      ++pos;
      continue;
    }
    const Decoded d = decode_utf8(text, pos);
    if (!is_xid_continue(d.code_point)) break;
    pos += d.length;
  }
  return pos;
}

// The digits of `text` in `base` (2, 8, 10 or 16).
BigInt digits_in_base(std::string_view text, unsigned base);

inline constexpr auto punctuation_kinds = [] {
  std::array<std::int8_t, 128> kinds{};
  kinds.fill(-1);
  for (const Punctuation& p : punctuation)
    kinds[static_cast<unsigned char>(p.character)] = static_cast<std::int8_t>(p.kind);
  return kinds;
}();

inline Token bare_token(TokenDiscriminants kind) {
  switch (kind) {
#define ZV_TOKEN(kind, ...)      \
  case TokenDiscriminants::kind: \
    break;
#define ZV_TOKEN_BARE(kind, text) \
  case TokenDiscriminants::kind:  \
    return Token::make<TokenDiscriminants::kind>();
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
  }
  throw std::logic_error("token kind carries a payload");
}

// Offsets fit 32 bits: `lex` refuses longer sources.
inline Span span(std::size_t start, std::size_t end) {
  return Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

// Optionally "!", one or more identifier characters, then any number of suffixes, each "."
// followed by zero or more identifier characters, classified into a keyword, mnemonic, integer type
// or identifier. Without a word it stops after the "!", where the word was wanted, and notes nothing.
std::optional<Token> read_word(LexContext& c);

// The error of a source too large to lex, if it is.
std::optional<Diagnostic> too_large(std::string_view source);

// One step of the lexer loop by the rules: blanks and comments, a token, blanks and comments.
std::optional<SpannedToken> rules_step(LexContext& c);

// One step read directly, appended to `tokens`; false, with nothing changed, where it declines and
// the rules must read the step.
bool direct_step(LexContext& c, std::vector<SpannedToken>& tokens);

}  // namespace zodorov::parser::detail
