// Turning the errors of the two parser stages into `ParserError` records with byte offsets.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "zodorov/src/modules/parser/combinator.hpp"
#include "zodorov/src/modules/parser/token.hpp"
#include "zodorov/src/utils/error.hpp"

namespace zodorov::parser {

/// Lexer errors already carry byte offsets.
std::vector<ParserError> map_lex_errors(std::span<const Diagnostic> errors);

/// Grammar errors carry token ranges [s, e): they become the start of token s's span and the end
/// of token e - 1's span, so a range includes the blanks and comments around its tokens. A range
/// that covers no token lies at the start of token s's span, or at the end of the text
/// (`source_size`) when s is past the last token.
std::vector<ParserError> map_parse_errors(std::span<const Diagnostic> errors,
                                          std::span<const SpannedToken> tokens, std::size_t source_size);

}  // namespace zodorov::parser
