#include "zodorov/src/modules/parser/token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

bool boxes(K kind) {
  return detail::visit_kind(
      kind, []<K Kind>() { return !std::is_void_v<typename detail::TokenTraits<Kind>::Storage::Box>; });
}

// Tokens that own a heap value copy it deeply, hand it over on moves and free it once: every kind
// whose storage boxes, with a payload past what it holds inline, goes through copies, assignments
// over bare, inline and boxed tokens, and moves. The sanitizer build reports a leak, a double free
// or a shallow copy read after its original is gone.
TEST(Token, BoxedPayloadsCopyAssignAndMoveAsValues) {
  const std::string word = "a";
  const std::string suffixes = ".x";  // not after the word, so not a slice of one text
  const std::string long_suffixes = "m." + std::string(70000, 'c');
  const std::vector<Token> samples = {
      Token::make<K::Identifier>(Word{word, Suffixes(suffixes)}),
      Token::make<K::MetaIdentifier>(Word{std::string_view(long_suffixes).substr(0, 1),
                                          Suffixes(std::string_view(long_suffixes).substr(1))}),
      Token::make<K::Uuid>(*Uuid::parse("00000000-0000-4000-8000-000000000001")),
      Token::make<K::Number>(BigInt(1) << 70),
      Token::make<K::Decimal>(BigDecimal{BigInt(-1) << 70, 3}),
      Token::make<K::Decimal>(BigDecimal{15, std::int64_t{1} << 40}),
      Token::make<K::StringLiteral>(std::string(100, 'q')),
  };
  for (std::size_t k = 0; k < token_kind_count; ++k) {
    const K kind = static_cast<K>(k);
    if (!boxes(kind)) continue;
    bool sampled = false;
    for (const Token& sample : samples) sampled |= sample.is(kind);
    EXPECT_TRUE(sampled) << kind_name(kind) << " boxes but has no sample here";
  }
  for (const Token& sample : samples) {
    const std::string text = debug_text(sample);
    const std::string shown = fmt::format("{}", sample);
    std::vector<Token> copies = {sample, Token::make<K::Comma>(), Token::small_number(3),
                                 Token::make<K::StringLiteral>("old")};
    for (std::size_t i = 1; i < copies.size(); ++i) copies[i] = copies[0];
    Token moved = std::move(copies[0]);
    copies[0] = Token::make<K::Number>(BigInt(1) << 80);  // over a token moved from
    EXPECT_EQ(fmt::format("{}", copies[0]), "1208925819614629174706176");
    copies[0] = std::move(moved);
    for (const Token& copy : copies) {
      EXPECT_EQ(copy, sample);
      EXPECT_EQ(debug_text(copy), text);
      EXPECT_EQ(fmt::format("{}", copy), shown);
    }
  }
}

}  // namespace
}  // namespace zodorov::parser
