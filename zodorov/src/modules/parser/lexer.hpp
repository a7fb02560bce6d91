// The lexer of the assembly text: one pass over the UTF-8 source with the combinator core, yielding
// tokens with spans that include the blanks and comments around them (so consecutive spans adjoin)
// and classifying words into keywords, mnemonics and integer types on the way.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zodorov/src/modules/parser/combinator.hpp"
#include "zodorov/src/modules/parser/token.hpp"
#include "zodorov/src/modules/parser/unicode.hpp"
#include "zodorov/src/utils/debug.hpp"

namespace zodorov::parser {

/// The lexer's input: the source text read by byte offset; expected items are characters.
struct CharInput {
  using Item = char32_t;

  std::string_view text;

  bool has(std::size_t pos) const { return pos < text.size(); }
  std::size_t item_end(std::size_t pos) const { return pos + decode_utf8(text, pos).length; }
  void write_found(fmt::memory_buffer& out, std::size_t pos) const {
    write_debug_char(fmt::appender(out), decode_utf8(text, pos).code_point);
  }
  static void write_item(fmt::memory_buffer& out, const Item& item) {
    write_debug_char(fmt::appender(out), item);
  }
  static bool same_item(const Item& a, const Item& b) { return a == b; }
};

using LexContext = Context<CharInput>;

/// The tokens of a source text and the errors recorded while reading it (diagnostic positions are
/// byte offsets). Lexing failed when `errors` is not empty; the tokens then hold what was read.
using LexResult = StageResult<SpannedToken>;

/// Lexes a whole source text. The tokens refer to `source`, which must outlive them. A source of
/// 4 GiB or more is refused with an error.
[[nodiscard]] LexResult lex(std::string_view source);

namespace detail {
/// `lex` with every step read by the rules, for tests that hold the direct path to the rules'
/// results.
[[nodiscard]] LexResult lex_by_rules(std::string_view source);
}  // namespace detail

}  // namespace zodorov::parser
