// The tokens the grammar expects by their text, and names joined from words.
#include "zodorov/src/modules/parser/grammar.hpp"

#include <array>

namespace zodorov::parser {

// Builds the array once, on first call, holding one identifier token per keyword, each with the
// keyword's spelling and no suffixes. The returned pointer points into this static array.
const Token* keyword_token(AsmKeyword keyword) {
  static const auto tokens = [] {
    std::array<Token, keyword_count<AsmKeyword>> all;
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] =
          Token::make<TokenDiscriminants::Identifier>(Word{keyword_spellings<AsmKeyword>[i], Suffixes {}});
    return all;
  }();
  return &tokens[static_cast<std::size_t>(keyword)];
}

const Token* bare_kind_token(TokenDiscriminants kind) {
  static const auto tokens = [] {
    std::array<Token, token_kind_count> all;
// Defining ZV_TOKEN as empty means only the ZV_TOKEN_BARE entries of the list fill their slots.
#define ZV_TOKEN(kind, ...)
#define ZV_TOKEN_BARE(kind, text) \
  all[static_cast<std::size_t>(TokenDiscriminants::kind)] = Token::make<TokenDiscriminants::kind>();
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
    return all;
  }();
  return &tokens[static_cast<std::size_t>(kind)];
}

std::string joined_name(const Word& word) {
  std::string name;
  // Reserving the combined size lets both appends fit without regrowth.
  name.reserve(word.word.size() + word.suffixes.raw().size());
  // The raw suffixes keep their dots: ".b.c".
  return name.append(word.word).append(word.suffixes.raw());
}

}  // namespace zodorov::parser
