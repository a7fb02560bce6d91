/*
 * Converts lexer and grammar diagnostics into `ParserError` records: lexer offsets are copied as
 * they are, while grammar token ranges become byte spans taken from the tokens' spans.
 */
#include "zodorov/src/modules/parser/diagnostics.hpp"

namespace zodorov::parser {

std::vector<ParserError> map_lex_errors(std::span<const Diagnostic> errors) {
  std::vector<ParserError> out;
  out.reserve(errors.size());
  for (const Diagnostic& e : errors) out.push_back(ParserError{std::nullopt, e.start, e.end, e.message});
  return out;
}

std::vector<ParserError> map_parse_errors(std::span<const Diagnostic> errors,
                                          std::span<const SpannedToken> tokens, std::size_t source_size) {
  std::vector<ParserError> out;
  out.reserve(errors.size());
  for (const Diagnostic& e : errors) {
    // Kept when the range starts past the last token, so the error sits at the end of the text.
    std::size_t start = source_size;
    std::size_t end = source_size;
    if (e.start < tokens.size()) {
      start = tokens[e.start].span.start;
      // A range [2, 4) ends at token 3's span end; an `e.end` past the tokens is clamped to the
      // last token, and an empty range ends where it starts.
      end = e.end > e.start ? tokens[std::min(e.end, tokens.size()) - 1].span.end : start;
    }
    out.push_back(ParserError{std::nullopt, start, end, e.message});
  }
  return out;
}

}  // namespace zodorov::parser
