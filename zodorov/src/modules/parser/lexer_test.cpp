/*
 * Tests for the lexer, all through `lex` and `detail::lex_by_rules`: tables of sources are lexed
 * and their tokens, spans, displayed forms and recorded diagnostics are compared with the expected
 * ones. Tokens are compared as debug texts via `texts`, so one failure shows the whole token list.
 * The direct path is checked against the rules on random sources stitched from edge fragments and
 * on very long numerals and words, where the result must be identical token by token, span by span
 * and error by error. Further tests check that `TokenStream` yields the same tokens as one whole
 * `lex` while releasing chunks, and that a 4 GiB source is refused.
 */
#include "zodorov/src/modules/parser/lexer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>
#include <string>
#include <vector>

#include "zodorov/src/modules/parser/diagnostics.hpp"
#include "zodorov/src/modules/parser/test_printers.hpp"
#include "zodorov/src/modules/parser/token_stream.hpp"

namespace zodorov::parser {
namespace {

// The debug text of each token in order; spans and errors are left out and are checked separately
// by the tests that need them.
std::vector<std::string> texts(const LexResult& result) {
  std::vector<std::string> out;
  for (const SpannedToken& t : result.items) out.push_back(debug_text(t.token));
  return out;
}

// A source with the debug texts it must lex to; every case here must also lex without any error.
struct TokenCase {
  std::string_view source;
  std::vector<std::string> tokens;
};

// Among the edge cases: "0x1G" reads "0x1" and then G, which is no hex digit, as a word; "0x" has
// no hex digit after the prefix, so "0" is read as a decimal numeral and "x" as an identifier;
// "1abc" splits into a number and a word; and "cc4294967296" stays an identifier where "cc7"
// becomes Numbered(7).
TEST(Lexer, ReadsEveryTokenForm) {
  const TokenCase cases[] = {
      // Numerals: six forms, signs, bases; the digits stop at the first non-digit of the base.
      {"42 -7 +7", {"Number(42)", "Number(-7)", "Number(7)"}},
      {"0x1F 0X1f -0x10 0o17 0b101", {"Number(31)", "Number(31)", "Number(-16)", "Number(15)", "Number(5)"}},
      {"1.5 -2.0 3e5 1.5E-3 +0.5",
       {"Decimal(1.5)", "Decimal(-2.0)", "Decimal(300000)", "Decimal(0.0015)", "Decimal(0.5)"}},
      {"0x1G", {"Number(1)", "Identifier(\"G\", [])"}},
      {"0x", {"Number(0)", "Identifier(\"x\", [])"}},
      {"1abc abc1 _x",
       {"Number(1)", "Identifier(\"abc\", [])", "Identifier(\"abc1\", [])", "Identifier(\"_x\", [])"}},
      {"0x123456789abcdef0123456789", {"Number(90144042682896311822508713865)"}},
      {"-123456789012345678901234567890", {"Number(-123456789012345678901234567890)"}},
      // Integer types and words that only look like them.
      {"i32 i1 i8388607", {"IType(32)", "IType(1)", "IType(8388607)"}},
      {"i32x i3a i32.x",
       {"Identifier(\"i32x\", [])", "Identifier(\"i3a\", [])", "Identifier(\"i32\", [\"x\"])"}},
      // Mnemonics with variant words, meta mnemonics and meta identifiers.
      {"iadd iadd.wrap and", {"InstrOp(IAdd, [])", "InstrOp(IAdd, [\"wrap\"])", "InstrOp(IAnd, [])"}},
      {"!assert !analysis.term.reach",
       {"InstrOp(MetaAssert, [])", "InstrOp(MetaAnalysisStat, [\"term\", \"reach\"])"}},
      {"!foo !foo.bar", {"MetaIdentifier(\"foo\", [])", "MetaIdentifier(\"foo\", [\"bar\"])"}},
      // Keyword sets, and the same words with suffixes.
      {"fp32 fp32.x release seq_cst",
       {"FType(fp32)", "Identifier(\"fp32\", [\"x\"])", "Ordering(Rel)", "Ordering(SeqCst)"}},
      {"hidden default fastcc cc cc7 cc4294967296",
       {"Visibility(Hidden)", "Visibility(Default)", "CallingConvention(FastC)", "CallingConvention(C)",
        "CallingConvention(Numbered(7))", "Identifier(\"cc4294967296\", [])"}},
      {"branch jump ret trap",
       {"TerminatorOp(Branch)", "TerminatorOp(Jump)", "TerminatorOp(Ret)", "TerminatorOp(Trap)"}},
      {"import void import.x void.y",
       {"Import", "Void", "Identifier(\"import\", [\"x\"])", "Identifier(\"void\", [\"y\"])"}},
      {"a.b.c a. define",
       {"Identifier(\"a\", [\"b\", \"c\"])", "Identifier(\"a\", [\"\"])", "Identifier(\"define\", [])"}},
      {"héllo a\u00A0b", {"Identifier(\"héllo\", [])", "Identifier(\"a\", [])", "Identifier(\"b\", [])"}},
      // Registers.
      {"%0 %x.y %", {"Register(\"0\")", "Register(\"x.y\")", "Register(\"\")"}},
      {"%!a", {"Register(\"\")", "MetaIdentifier(\"a\", [])"}},
      // String literals: the three named escapes, anything else stands for itself, lines may break.
      {R"("a\tb" "\q" "\"\\" "a
b")",
       {"StringLiteral(\"a\\tb\")", "StringLiteral(\"q\")", "StringLiteral(\"\\\"\\\\\")",
        "StringLiteral(\"a\\nb\")"}},
      {"\"\\r\\n\\0\x01\"", {"StringLiteral(\"\\r\\n0\\u{1}\")"}},
      // Punctuation, line breaks, comments, CRLF.
      {"(){}[]<>,:=",
       {"LParen", "RParen", "LBrace", "RBrace", "LBracket", "RBracket", "LAngle", "RAngle", "Comma", "Colon",
        "Equals"}},
      {"a;comment\n", {"Identifier(\"a\", [])", "Newline"}},
      {"a\r\nb", {"Identifier(\"a\", [])", "Newline", "Identifier(\"b\", [])"}},
      {"; only a comment\n", {"Newline"}},
      {"\n\n ; c\n \t\n", {"Newline"}},
      {"", {}},
  };
  // The streamed message is built only when the expectation fails, so `errors.front()` is reached
  // only when there is an error.
  for (const TokenCase& k : cases) {
    const LexResult result = lex(k.source);
    EXPECT_TRUE(result.errors.empty()) << k.source << ": " << result.errors.front().message;
    EXPECT_EQ(texts(result), k.tokens) << k.source;
  }
}

// Each span takes in the blanks and comment before and after its token, so the spans adjoin with
// no gaps: "  a ;c" is 0 to 6, ending before the line feed; the line feed and the space after it
// are 6 to 8; and "b" with its tab is 8 to 10.
TEST(Lexer, SpansCoverSurroundingBlanksAndCommentsAndAdjoin) {
  const LexResult result = lex("  a ;c\n b\t");
  ASSERT_TRUE(result.errors.empty());
  std::vector<Span> spans;
  for (const SpannedToken& t : result.items) spans.push_back(t.span);
  EXPECT_EQ(spans, (std::vector<Span>{{0, 6}, {6, 8}, {8, 10}}));
}

// The display form differs from the debug text: a mnemonic without variants shows only its name,
// while variants show in angle brackets; a line break shows as "\n"; "acquire" shows as Acq; and
// `kind_label` puts "token " before the kind's name.
TEST(Lexer, DisplaysTokensAsMessagesShowThem) {
  const LexResult result =
      lex("iadd.wrap iadd !f.g a.b %r 42 1.5 \"a\\\"\" fastcc cc9 i8 fp64 acquire \n ( =");
  ASSERT_TRUE(result.errors.empty());
  std::vector<std::string> shown;
  for (const SpannedToken& t : result.items) shown.push_back(fmt::format("{}", t.token));
  EXPECT_EQ(shown, (std::vector<std::string>{"IAdd<[\"wrap\"]>", "IAdd", "!f.g", "a.b", "%r", "42", "1.5",
                                             "\"a\\\"\"", "FastC", "Numbered(9)", "i8", "fp64", "Acq", "\\n",
                                             "(", "="}));
  EXPECT_EQ(fmt::format("{}", TokenDiscriminants::StringLiteral), "StringLiteral");
  EXPECT_EQ(kind_label(TokenDiscriminants::Register), "token Register");
}

// A source with its diagnostics, each as start and end byte offsets plus a message, in the order
// recorded, and the tokens read before and around them.
struct ErrorCase {
  std::string_view source;
  std::vector<Diagnostic> errors;
  std::vector<std::string> tokens;  // what was read, substitutes included
};

// Errors found inside a word are recorded while lexing goes on. Variants on a keyword that takes
// none keep the bare keyword token, with the diagnostic covering the suffixes too ("fastcc.a.b" is
// 0 to 10). A bad integer width turns the word into an identifier. An overflowing exponent yields
// Decimal(0) and is followed by Number(2). Each occurrence is recorded, as "i0 i0" shows. In " i "
// the range 1 to 2 covers the word alone, not the blanks in its span.
TEST(Lexer, RecordsCustomErrorsAndGoesOn) {
  const ErrorCase cases[] = {
      {"hidden.x",
       {{0, 8, "visibility 'hidden' does not take any variants, but variants were provided"}},
       {"Visibility(Hidden)"}},
      {"fastcc.a.b",
       {{0, 10, "calling convention 'fastcc' does not take any variants, but variants were provided"}},
       {"CallingConvention(FastC)"}},
      {"x ret.x",
       {{2, 7, "terminator operation 'ret' does not take any variants, but variants were provided"}},
       {"Identifier(\"x\", [])", "TerminatorOp(Ret)"}},
      {" i ",
       {{1, 2, "invalid integer type width '': cannot parse integer from empty string"}},
       {"Identifier(\"i\", [])"}},
      {"i99999999999",
       {{0, 12, "invalid integer type width '99999999999': number too large to fit in target type"}},
       {"Identifier(\"i99999999999\", [])"}},
      {"i0",
       {{0, 2, "cannot create IType with width 0 (must be between 1 and 8388607)"}},
       {"Identifier(\"i0\", [])"}},
      {"i8388608",
       {{0, 8, "cannot create IType with width 8388608 (must be between 1 and 8388607)"}},
       {"Identifier(\"i8388608\", [])"}},
      {"1e99999999999999999999 2",
       {{0, 22, "invalid decimal literal '1e99999999999999999999': exponent overflow"}},
       {"Decimal(0)", "Number(2)"}},
      {"i0 i0",
       {{0, 2, "cannot create IType with width 0 (must be between 1 and 8388607)"},
        {3, 5, "cannot create IType with width 0 (must be between 1 and 8388607)"}},
       {"Identifier(\"i0\", [])", "Identifier(\"i0\", [])"}},
  };
  // Both the diagnostics and the tokens must match exactly, substitutes included.
  for (const ErrorCase& k : cases) {
    const LexResult result = lex(k.source);
    EXPECT_EQ(result.errors, k.errors) << k.source;
    EXPECT_EQ(texts(result), k.tokens) << k.source;
  }
}

// At a character no rule reads, lexing stops: the tokens before it are kept and nothing after it
// is read ("a $ b" yields only "a"). The message lists every alternative in rule order.
TEST(Lexer, StopsAtTheFirstCharacterNoRuleReads) {
  // Each alternative in rule order; the cases add ", or end of input" because, between tokens, the
  // end is also acceptable.
  const std::string all_rules =
      "whitespace or comment, numeral, string literal, '(', ')', '{', '}', '[', ']', '<', '>', ',', ':', "
      "'=', "
      "'\\n', register, identifier or keyword or itype";
  // The same list with "or" before the last item, for a failure at the end of input after blanks
  // or a comment alone; there the end is what was found, not an alternative.
  const std::string all_but_end =
      "whitespace or comment, numeral, string literal, '(', ')', '{', '}', '[', ']', '<', '>', ',', ':', "
      "'=', "
      "'\\n', register, or identifier or keyword or itype";
  // Traces: in "1." a fraction needs a digit after the dot, so Number(1) is read and the dot fails
  // at 1 to 2. In "-x" the sign is read and a digit is wanted at offset 1. "€" takes three bytes,
  // 0 to 3. The byte 0xFF is shown as the replacement character over 1 to 2.
  const ErrorCase cases[] = {
      {"a $ b", {{2, 3, "found '$' expected " + all_rules + ", or end of input"}}, {"Identifier(\"a\", [])"}},
      {"?", {{0, 1, "found '?' expected " + all_rules + ", or end of input"}}, {}},
      // A lone "!": the word rule read it and failed at the character after it.
      {"i0 !",
       {{0, 2, "cannot create IType with width 0 (must be between 1 and 8388607)"},
        {4, 4, "found end of input expected something else"}},
       {"Identifier(\"i0\", [])"}},
      // A dot after a numeral: the failed fraction inside the number does not count.
      {"1.", {{1, 2, "found '.' expected " + all_rules + ", or end of input"}}, {"Number(1)"}},
      {"1.5.2", {{3, 4, "found '.' expected " + all_rules + ", or end of input"}}, {"Decimal(1.5)"}},
      {".5", {{0, 1, "found '.' expected " + all_rules + ", or end of input"}}, {}},
      // A sign without a digit: the numeral reached the character after it.
      {"-x", {{1, 2, "found 'x' expected '0'"}}, {}},
      // Blanks and comments alone are given back with the failed round.
      {"  ; c", {{5, 5, "found end of input expected " + all_but_end}}, {}},
      {"\"abc", {{4, 4, "found end of input expected '\\\\', or '\"'"}}, {}},
      {"x \"ab\\", {{6, 6, "found end of input expected any"}}, {"Identifier(\"x\", [])"}},
      {"€", {{0, 3, "found '€' expected " + all_rules + ", or end of input"}}, {}},
      {"a\xff",
       {{1, 2, "found '\xEF\xBF\xBD' expected " + all_rules + ", or end of input"}},
       {"Identifier(\"a\", [])"}},
  };
  // As above, diagnostics and tokens must both match, so the tokens kept before the stop are
  // checked as well.
  for (const ErrorCase& k : cases) {
    const LexResult result = lex(k.source);
    EXPECT_EQ(result.errors, k.errors) << k.source;
    EXPECT_EQ(texts(result), k.tokens) << k.source;
  }
}

// 0xC3 starts a two-byte sequence, but 0x28 is not a continuation byte, so 0xC3 alone becomes
// U+FFFD (EF BF BD) and 0x28 is read as "(". Inside a string literal this records no error.
TEST(Lexer, MalformedBytesInStringsBecomeReplacementCharacters) {
  const LexResult result = lex("\"a\xc3\x28\"");
  ASSERT_TRUE(result.errors.empty());
  EXPECT_EQ(*result.items.at(0).token.get<TokenDiscriminants::StringLiteral>(), "a\xEF\xBF\xBD(");
}

// Lexer diagnostics are already byte ranges and pass through with an empty first field; parser
// diagnostics are token index ranges and are mapped onto the tokens' spans.
TEST(Lexer, ErrorsMapToParserErrors) {
  const std::vector<Diagnostic> lexed{{2, 3, "found '$' expected x"}};
  EXPECT_EQ(map_lex_errors(lexed), (std::vector<ParserError>{{std::nullopt, 2, 3, "found '$' expected x"}}));

  // Token ranges become the byte ranges of the tokens' spans; a range past the last token lies at
  // the end of the text.
  const Token token = Token::make<TokenDiscriminants::Comma>();
  const std::vector<SpannedToken> tokens{{token, {0, 4}}, {token, {4, 9}}, {token, {9, 12}}};
  // Traces against spans 0-4, 4-9, 9-12: tokens 1 to 3 map to 4 to 12, the start of token 1 to the
  // end of token 2; index 3 is past the last token and maps to 12, the text's end; the empty range
  // at token 1 maps to 4 to 4.
  const std::vector<Diagnostic> parsed{{0, 1, "a"}, {1, 3, "b"}, {3, 3, "c"}, {1, 1, "d"}};
  EXPECT_EQ(map_parse_errors(parsed, tokens, 12), (std::vector<ParserError>{{std::nullopt, 0, 4, "a"},
                                                                            {std::nullopt, 4, 12, "b"},
                                                                            {std::nullopt, 12, 12, "c"},
                                                                            {std::nullopt, 4, 4, "d"}}));
}

// Most steps are read by a direct path that must yield exactly the rules' tokens, spans and errors.
// Sources stitched from fragments at the edges of every rule are lexed both ways.
TEST(Lexer, DirectPathAgreesWithTheRules) {
  const std::vector<std::string_view> fragments = {" ",
                                                   "\t",
                                                   "\r\n",
                                                   "\n",
                                                   "\n\n",
                                                   " ; note\n",
                                                   ";",
                                                   "\v",
                                                   "\u00A0",
                                                   "\u2028",
                                                   "(",
                                                   ")",
                                                   "{",
                                                   "}",
                                                   "[",
                                                   "]",
                                                   "<",
                                                   ">",
                                                   ",",
                                                   ":",
                                                   "=",
                                                   "%",
                                                   "%v1",
                                                   "%a.b",
                                                   "%é",
                                                   "!",
                                                   "!x",
                                                   "!1",
                                                   "!assert",
                                                   "!é",
                                                   "a",
                                                   "a.b",
                                                   "a.",
                                                   "é",
                                                   "iadd",
                                                   "iadd.wrap",
                                                   "icmp.slt",
                                                   "i32",
                                                   "i0",
                                                   "i8388608",
                                                   "i",
                                                   "ix",
                                                   "cc",
                                                   "cc7",
                                                   "cc7.x",
                                                   "fastcc",
                                                   "fastcc.a",
                                                   "hidden",
                                                   "hidden.x",
                                                   "ret",
                                                   "ret.x",
                                                   "import",
                                                   "void",
                                                   "void.y",
                                                   "fp64",
                                                   "acquire",
                                                   "define",
                                                   "0",
                                                   "7",
                                                   "-7",
                                                   "+7",
                                                   "-",
                                                   "+",
                                                   ".",
                                                   "..",
                                                   "0x",
                                                   "0x1F",
                                                   "0X1g",
                                                   "0o17",
                                                   "0o8",
                                                   "0b101",
                                                   "0b2",
                                                   "00x5",
                                                   "1.5",
                                                   "1.",
                                                   "1.5.2",
                                                   "-2.0",
                                                   "1e5",
                                                   "1E-3",
                                                   "1e",
                                                   "1e+",
                                                   "1.5e-3",
                                                   "12345678901234567890",
                                                   "9223372036854775807",
                                                   "9223372036854775808",
                                                   "-9223372036854775808",
                                                   "0x7fffffffffffffff",
                                                   "0xffffffffffffffff1",
                                                   "1.234567890123456789",
                                                   "1e99999999999999999999",
                                                   "1e2147483648",
                                                   "\"s\"",
                                                   "\"a\\\"b\"",
                                                   "\"open",
                                                   "$",
                                                   "?",
                                                   "\xff",
                                                   "€"};
  // A fixed seed makes each run lex the same sources, so a failing source can be reproduced from
  // the printed message.
  std::mt19937 rng(7);
  // Each fragment is first lexed on its own; 3000 random joins are then added.
  std::vector<std::string> sources(fragments.begin(), fragments.end());
  for (int i = 0; i < 3000; ++i) {
    std::string source;
    // Between 1 and 8 fragments per source, so adjacent fragments can merge into one token or
    // split across a rule's edge.
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int j = 0; j < n; ++j) source += fragments[rng() % fragments.size()];
    sources.push_back(std::move(source));
  }
  // ASSERT stops at the first disagreement, so only the first failing source is reported.
  for (const std::string& source : sources) {
    const LexResult direct = lex(source);
    const LexResult rules = detail::lex_by_rules(source);
    ASSERT_EQ(texts(direct), texts(rules)) << source;
    ASSERT_EQ(direct.errors, rules.errors) << source;
    // The equal `texts` above already give both lists the same length, so `rules.items[i]` is in
    // range.
    for (std::size_t i = 0; i < direct.items.size(); ++i) {
      ASSERT_EQ(direct.items[i].span, rules.items[i].span) << source;
      ASSERT_EQ(direct.items[i].token, rules.items[i].token) << source;
    }
  }
}

// The numerals sit on each side of the signed 64-bit range and of a decimal with 19 significant
// digits; each must keep every digit whichever representation the token uses inside.
TEST(Lexer, NumbersAndDecimalsKeepEveryDigitAcrossTheInlineLimit) {
  const LexResult result =
      lex("9223372036854775807 9223372036854775808 -9223372036854775808 -9223372036854775809 "
          "1.5e-2147483648 92233720368547758.08");
  ASSERT_TRUE(result.errors.empty());
  EXPECT_EQ(texts(result),
            (std::vector<std::string>{"Number(9223372036854775807)", "Number(9223372036854775808)",
                                      "Number(-9223372036854775808)", "Number(-9223372036854775809)",
                                      "Decimal(1.5E-2147483648)", "Decimal(92233720368547758.08)"}));
  // Copies of tokens that own their value are deep and equal; moved-from tokens stay usable.
  std::vector<SpannedToken> copies = result.items;
  // A result with no errors, made only to compare the copied tokens' texts with the originals.
  EXPECT_EQ(texts(LexResult{copies, {}}), texts(result));
  // `copies[1]` is moved from and then assigned again, so a moved-from token must accept
  // assignment and compare equal to its new value.
  Token moved = std::move(copies[1].token);
  copies[1].token = copies[2].token;
  EXPECT_EQ(moved, result.items[1].token);
  EXPECT_EQ(copies[1].token, result.items[2].token);
  // Equality goes by value, not by representation: a number built from a BigInt equals the small
  // form of the same value.
  EXPECT_EQ(Token::make<TokenDiscriminants::Number>(BigInt(-5)), Token::small_number(-5));
  // 15 with scale 1 and 150 with scale 2 are both 1.5, so decimals compare by value, not by digits
  // and scale.
  EXPECT_EQ(Token::make<TokenDiscriminants::Decimal>(BigDecimal{15, 1}),
            Token::make<TokenDiscriminants::Decimal>(BigDecimal{150, 2}));
}

// Long numerals take the wide conversions: every base, around each length where a conversion
// changes path, for the values that once crashed one (zero, runs of leading zeros, negative zero)
// and for the largest digits, against a digit-at-a-time reference; the rules must agree.
TEST(Lexer, LongNumeralsOfEveryBaseAndValueReadExactly) {
  using K = TokenDiscriminants;
  // A numeral prefix, its radix and its largest digit; the largest digit makes the all-top-digit
  // case the greatest value of each length.
  struct Base {
    std::string_view prefix;
    unsigned radix;
    char top;
  };
  for (const Base& base : {Base{"", 10, '9'}, Base{"0x", 16, 'f'}, Base{"0o", 8, '7'}, Base{"0b", 2, '1'}}) {
    // The lengths surround 15, 21 and 63, where hex, octal and binary digits stop fitting the
    // small conversion, and surround 1200.
    for (const std::size_t length : {15, 16, 17, 21, 22, 63, 64, 65, 1199, 1200, 1201, 5000}) {
      std::string padded(length, '0');
      padded.back() = '1';
      // For each length there are three numerals: all zeros, zeros ending in 1 (leading zeros) and
      // all top digits; with the sign "-" the zeros also give negative zero.
      for (const std::string& digits : {std::string(length, '0'), padded, std::string(length, base.top)}) {
        BigInt expected;
        // A reference value built one digit at a time, independent of the lexer's conversions.
        for (char ch : digits) expected = expected * base.radix + (ch <= '9' ? ch - '0' : ch - 'a' + 10);
        for (const std::string_view sign : {"", "-"}) {
          const std::string source = std::string(sign) + std::string(base.prefix) + digits;
          const LexResult direct = lex(source);
          // Messages show only the first 40 characters, since the sources run to 5000 digits.
          ASSERT_TRUE(direct.errors.empty() && direct.items.size() == 1) << source.substr(0, 40);
          EXPECT_EQ(direct.items[0].token.get<K::Number>(), sign.empty() ? expected : BigInt(-expected))
              << source.substr(0, 40) << " of " << source.size();
          const LexResult rules = detail::lex_by_rules(source);
          ASSERT_EQ(rules.items.size(), 1u) << source.substr(0, 40);
          EXPECT_EQ(rules.items[0].token, direct.items[0].token) << source.substr(0, 40);
        }
      }
    }
  }
  // Decimals made only of zeros must have zero digits at every length; the scale is not checked
  // against a fixed value, only between the two paths.
  for (const std::size_t length : {1199, 1200, 1201, 5000}) {
    const std::string zeros(length, '0');
    for (const std::string& source : {zeros + ".0", "-0." + zeros, zeros + "." + zeros + "e-5"}) {
      const LexResult direct = lex(source);
      ASSERT_TRUE(direct.errors.empty() && direct.items.size() == 1) << source.substr(0, 40);
      const BigDecimal value = *direct.items[0].token.get<K::Decimal>();
      EXPECT_EQ(value.digits, 0) << source.substr(0, 40);
      const LexResult rules = detail::lex_by_rules(source);
      ASSERT_EQ(rules.items.size(), 1u) << source.substr(0, 40);
      EXPECT_EQ(rules.items[0].token.get<K::Decimal>()->scale, value.scale) << source.substr(0, 40);
    }
  }
}

// A word built from strings owned elsewhere equals the same word lexed from the source, and
// displays as the source text.
TEST(Lexer, WordsEqualByTextWhereverTheirTextLives) {
  const LexResult result = lex("math.abs.f");
  const std::string word = "math";
  const std::string suffixes = ".abs.f";
  const Token copied = Token::make<TokenDiscriminants::Identifier>(Word{word, Suffixes(suffixes)});
  EXPECT_EQ(copied, result.items.at(0).token);
  EXPECT_EQ(fmt::format("{}", copied), "math.abs.f");
  const std::string long_suffix = "a." + std::string(70000, 'b');
  // The raw suffixes keep the leading dot, so "a." followed by 70000 "b" gives 70001 bytes.
  const LexResult long_word = lex(long_suffix);
  ASSERT_TRUE(long_word.errors.empty());
  EXPECT_EQ(long_word.items.at(0).token.get<TokenDiscriminants::Identifier>()->suffixes.raw().size(), 70001u);
  // A word's suffixes are held in the token up to a length and copied out past it: on each side of
  // that length the direct path and the rules give the same tokens, with every character kept.
  for (const std::size_t length : {65533, 65534, 65535, 65536, 65537}) {
    // The same long suffix after a word, a meta word, a mnemonic and a register, each read by both
    // paths.
    for (const std::string_view head : {"a.", "!a.", "iadd.", "%r."}) {
      const std::string source = std::string(head) + std::string(length, 'b');
      const LexResult direct = lex(source);
      const LexResult rules = detail::lex_by_rules(source);
      ASSERT_EQ(texts(direct), texts(rules)) << head << length;
      ASSERT_EQ(direct.items.size(), 1u) << head << length;
      EXPECT_EQ(direct.items[0].token, rules.items[0].token) << head << length;
      // A mnemonic displays its variants in brackets, not as the source text, so only the other
      // heads are compared with the source.
      if (head != "iadd.") {
        EXPECT_EQ(fmt::format("{}", direct.items[0].token), source) << head << length;
      }
    }
  }
}

// The stream yields the very tokens of the whole list across chunk boundaries, reusing the chunks
// it releases; it ends where lexing stops, and `finish` reports what `lex` reports.
TEST(Lexer, StreamYieldsTheListsTokensAChunkAtATime) {
  // 70000 lines, each lexing to a register, "=", a number or mnemonic, and a line break, so the
  // stream must cross many chunks.
  std::string source;
  for (int i = 0; i < 70000; ++i)
    source += fmt::format("%v{} = {} ; c\n", i, i % 3 == 0 ? "-7" : "iadd.wrap");
  // The texts are the long source; the same with a tail where lexing records an error and stops at
  // "$"; a single word; and the empty text, where the stream yields nothing.
  for (const std::string& text : {source, source + "i0 $ x", std::string("a"), std::string()}) {
    const LexResult whole = lex(text);
    auto stream = TokenStream::open(text);
    ASSERT_TRUE(stream.has_value());
    std::size_t i = 0;
    // `has` turns false where lexing stopped, which must match the length of the whole list.
    for (; stream->has(i); ++i) {
      ASSERT_LT(i, whole.items.size());
      ASSERT_EQ(stream->at(i), whole.items[i].token) << i;
      // Every 1000 tokens the tokens before the current one are released.
      if (i % 1000 == 0) stream->release_before(i);
    }
    EXPECT_EQ(i, whole.items.size());
    // `finish` must report the same diagnostics as `lex`, including the one for "i0" and the stop
    // at "$" in the second text.
    EXPECT_EQ(stream->finish(), whole.errors);
    // Past 1000 tokens, `release_before(1000)` has run, so reading index 0 must throw.
    if (i > 1000) {
      EXPECT_THROW(stream->at(0), std::logic_error);
    }
  }
}

TEST(Lexer, RefusesSourcesOf4GiBOrMore) {
  // Address space only: the lexer must refuse before reading a byte.
  const std::size_t size = std::size_t{1} << 32;
  // The mapping is PROT_NONE and MAP_NORESERVE: it takes address space but no memory, and reading
  // any byte of it would fault, so the test passes only if the size is checked before reading.
  void* reserved = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const LexResult result = lex(std::string_view(static_cast<const char*>(reserved), size));
  // The mapping is released before the checks, so a failed expectation does not leave 4 GiB of
  // address space reserved.
  munmap(reserved, size);
  EXPECT_TRUE(result.items.empty());
  // The refusal is one diagnostic at offset 0 with no tokens; 4294967295 is the largest size whose
  // offsets fit the 32-bit spans.
  EXPECT_EQ(result.errors,
            (std::vector<Diagnostic>{
                {0, 0, "source text of 4294967296 bytes is too large (the limit is 4294967295 bytes)"}}));
}

}  // namespace
}  // namespace zodorov::parser
