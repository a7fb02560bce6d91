// The lexer's rules, in the order the loop tries them: numeral, string literal, punctuation, line
// break, register, word. Blanks and comments are skipped around every token and belong to its span.
#include "zodorov/src/modules/parser/lexer.hpp"

#include <boost/multiprecision/cpp_int/import_export.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "zodorov/src/consts/decimal_text.hpp"
#include "zodorov/src/modules/parser/lexer_steps.hpp"

namespace zodorov::parser::detail {
namespace {

using K = TokenDiscriminants;
using Expect = LexContext::Expect;

// ---------------------------------------------------------------------------------------------
// Character primitives.

// The ASCII character `ch`, expected by itself.
auto character(char ch) {
  return [ch](LexContext& c) -> std::optional<Unit> {
    if (c.pos < c.input.text.size() && c.input.text[c.pos] == ch) {
      ++c.pos;
      return Unit{};
    }
    c.fail_here(Expect::of(static_cast<char32_t>(ch)));
    return std::nullopt;
  };
}

// Whether the next byte is `ch` (an ASCII character); reads it when it is. A miss is a failure
// that expects `ch`.
bool eat(LexContext& c, char ch) { return character(ch)(c).has_value(); }

// One or more digits of `base`; the digit class is a filter that names no expectation.
std::optional<std::string_view> digits(LexContext& c, unsigned base) {
  const std::size_t start = c.pos;
  const std::string_view text = c.input.text;
  while (c.pos < text.size() && is_digit(text[c.pos], base)) ++c.pos;
  if (c.pos == start) {
    c.fail_here();
    return std::nullopt;
  }
  return text.substr(start, c.pos - start);
}

// An optional "+" or "-"; whether it was "-".
bool sign(LexContext& c) {
  if (c.pos < c.input.text.size() && (c.input.text[c.pos] == '+' || c.input.text[c.pos] == '-'))
    return c.input.text[c.pos++] == '-';
  c.fail_here(Expect::of(U'+'));
  c.fail_here(Expect::of(U'-'));
  return false;
}

// ---------------------------------------------------------------------------------------------
// Blanks and comments.

// A comment: ";" and every character up to, not including, the next line feed.
auto comment_parser() {
  return labelled("comment", [](LexContext& c) -> std::optional<Unit> {
    if (!eat(c, ';')) return std::nullopt;
    const std::size_t end = c.input.text.find('\n', c.pos);
    c.pos = end == std::string_view::npos ? c.input.text.size() : end;
    return Unit{};
  });
}

// A run of blanks: White_Space characters other than the line feed.
std::optional<Unit> blanks(LexContext& c) {
  const std::string_view text = c.input.text;
  const std::size_t start = c.pos;
  while (c.pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[c.pos]);
    if (byte < 0x80) {
      if (byte == '\n' || !is_white_space(byte)) break;
      ++c.pos;
      continue;
    }
    const Decoded d = decode_utf8(text, c.pos);
    if (!is_white_space(d.code_point)) break;
    c.pos += d.length;
  }
  if (c.pos == start) {
    c.fail_here();
    return std::nullopt;
  }
  return Unit{};
}

auto ignoring_parser() {
  return skip_repeated(labelled("whitespace or comment", choice(blanks, comment_parser())));
}

// ---------------------------------------------------------------------------------------------
// Numerals.

// The digits of `text` in `base` (a power of two): 1, 3 or 4 bits a digit, packed directly.
BigInt binary_digits(std::string_view text, unsigned bits) {
  if (text.size() * bits <= 64) {
    std::uint64_t value = 0;
    for (char ch : text)
      value = value << bits | static_cast<std::uint64_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
    return BigInt(value);
  }
  std::vector<unsigned char> values(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    values[i] = static_cast<unsigned char>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
  }
  BigInt value;
  boost::multiprecision::import_bits(value, values.begin(), values.end(), bits);
  return value;
}

}  // namespace

BigInt digits_in_base(std::string_view text, unsigned base) {
  switch (base) {
    case 16:
      return binary_digits(text, 4);
    case 8:
      return binary_digits(text, 3);
    case 2:
      return binary_digits(text, 1);
    default:
      return parse_decimal_digits(text);
  }
}

namespace {

// An exponent: "e" or "E", a sign and decimal digits.
std::optional<Unit> exponent(LexContext& c) {
  if (c.pos < c.input.text.size() && (c.input.text[c.pos] | 0x20) == 'e') {
    ++c.pos;
  } else {
    c.fail_here(Expect::of(U'e'));
    c.fail_here(Expect::of(U'E'));
    return std::nullopt;
  }
  sign(c);
  if (!digits(c, 10)) return std::nullopt;
  return Unit{};
}

// Forms 1 and 2: digits with a fraction and an optional exponent, or digits with an exponent.
// Yields the matched text; the conversion happens once the form is known.
auto decimal_form(bool fraction) {
  return [fraction](LexContext& c) -> std::optional<std::string_view> {
    const std::size_t start = c.pos;
    sign(c);
    if (!digits(c, 10)) return std::nullopt;
    if (fraction) {
      if (!eat(c, '.') || !digits(c, 10)) return std::nullopt;
      maybe(exponent)(c);
    } else if (!exponent(c)) {
      return std::nullopt;
    }
    return c.input.text.substr(start, c.pos - start);
  };
}

// Forms 3 to 6: an integer in a base, with its prefix ("0x", "0o", "0b"; none for decimal).
auto integer_form(unsigned base, char prefix) {
  return [base, prefix](LexContext& c) -> std::optional<BigInt> {
    const bool negative = sign(c);
    if (prefix != 0) {
      if (!eat(c, '0')) return std::nullopt;
      const std::size_t at = c.pos;
      if (at < c.input.text.size() && (c.input.text[at] | 0x20) == prefix) {
        ++c.pos;
      } else {
        c.fail_here(Expect::of(static_cast<char32_t>(prefix)));
        c.fail_here(Expect::of(static_cast<char32_t>(prefix - 0x20)));
        return std::nullopt;
      }
    }
    const auto text = digits(c, base);
    if (!text) return std::nullopt;
    BigInt value = digits_in_base(*text, base);
    if (negative) value = -value;
    return value;
  };
}

auto numeral_parser() {
  const auto decimal = [](bool fraction) {
    return validate(
        decimal_form(fraction), [](std::string_view text, std::size_t start, std::size_t end, LexContext& c) {
          auto value = parse_decimal(text);
          if (!value) {
            c.record(start, end, fmt::format("invalid decimal literal '{}': {}", text, value.error()));
            return Token::make<K::Decimal>(BigDecimal{});
          }
          return Token::make<K::Decimal>(std::move(*value));
        });
  };
  const auto integer = [](unsigned base, char prefix) {
    return map(integer_form(base, prefix),
               [](BigInt value) { return Token::make<K::Number>(std::move(value)); });
  };
  return labelled("numeral", choice(decimal(true), decimal(false), integer(16, 'x'), integer(8, 'o'),
                                    integer(2, 'b'), integer(10, 0)));
}

// ---------------------------------------------------------------------------------------------
// String literals.

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

// A double quote, any number of items (a character other than a double quote or backslash, or a
// backslash and any character), and a double quote. Malformed bytes are taken as U+FFFD so the
// string always holds valid UTF-8.
auto string_parser() {
  return labelled("string literal", [](LexContext& c) -> std::optional<Token> {
    if (!eat(c, '"')) return std::nullopt;
    const std::string_view text = c.input.text;
    std::string value;
    while (true) {
      // Runs of plain ASCII are copied whole.
      const std::size_t run = c.pos;
      while (c.pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[c.pos]);
        if (byte >= 0x80 || byte == '"' || byte == '\\') break;
        ++c.pos;
      }
      value.append(text.substr(run, c.pos - run));
      if (c.pos >= text.size()) {
        c.fail_here(Expect::of(U'\\'));
        c.fail_here(Expect::of(U'"'));
        return std::nullopt;
      }
      const char ch = text[c.pos];
      if (ch == '"') {
        ++c.pos;
        return Token::make<K::StringLiteral>(std::move(value));
      }
      if (ch == '\\') {
        if (c.pos + 1 >= text.size()) {
          // The backslash's item fails further in than the closing quote that is also missing.
          c.fail(c.pos + 1, Expect::any());
          return std::nullopt;
        }
        const Decoded d = decode_utf8(text, c.pos + 1);
        c.pos += 1 + d.length;
        switch (d.code_point) {
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          case 'n':
            value += '\n';
            break;
          default:
            append_utf8(value, d.code_point);
        }
        continue;
      }
      const Decoded d = decode_utf8(text, c.pos);
      append_utf8(value, d.code_point);
      c.pos += d.length;
    }
  });
}

// ---------------------------------------------------------------------------------------------

// Punctuation, line breaks and registers.

inline constexpr auto punctuation_chars = [] {
  std::array<char32_t, punctuation.size()> chars{};
  for (std::size_t i = 0; i < punctuation.size(); ++i)
    chars[i] = static_cast<unsigned char>(punctuation[i].character);
  return chars;
}();

std::optional<Token> punctuation_parser(LexContext& c) {
  if (c.pos < c.input.text.size()) {
    const auto byte = static_cast<unsigned char>(c.input.text[c.pos]);
    if (byte < 0x80 && punctuation_kinds[byte] >= 0) {
      ++c.pos;
      return bare_token(static_cast<K>(punctuation_kinds[byte]));
    }
  }
  c.fail_here(Expect::one_of(punctuation_chars));
  return std::nullopt;
}

auto line_break_parser() {
  const auto ignoring = ignoring_parser();
  const auto one = [ignoring](LexContext& c) -> std::optional<Unit> {
    ignoring(c);
    if (!eat(c, '\n')) return std::nullopt;
    ignoring(c);
    return Unit{};
  };
  return map(skip_repeated(one, 1), [](Unit) { return Token::make<K::Newline>(); });
}

auto register_parser() {
  return labelled("register", [](LexContext& c) -> std::optional<Token> {
    if (!eat(c, '%')) return std::nullopt;
    const std::size_t start = c.pos;
    c.pos = scan_identifier(c.input.text, c.pos, true);
    return Token::make<K::Register>(c.input.text.substr(start, c.pos - start));
  });
}

// ---------------------------------------------------------------------------------------------
// Words.

// What a spelling means in each keyword set; `none` where it is not in the set. Built once from
// the keyword tables and looked up with one hash probe per word.
constexpr std::uint8_t none = 0xFF;
struct Meanings {
  std::string_view text;
  std::uint8_t visibility = none, calling_convention = none, op = none, terminator = none, ftype = none,
               ordering = none;
};

class KeywordIndex {
 public:
  KeywordIndex() {
    add_all<Visibility>(&Meanings::visibility);
    add_all<CallingConvention::Kind>(&Meanings::calling_convention);
    add_all<ZoDorovOp>(&Meanings::op);
    add_all<ZvTerminatorOp>(&Meanings::terminator);
    add_all<FType>(&Meanings::ftype);
    add_all<MemoryOrdering>(&Meanings::ordering);
  }

  const Meanings* find(std::string_view text) const {
    for (std::size_t i = hash(text);; i = (i + 1) % slots.size()) {
      const Meanings& m = slots[i];
      if (m.text.data() == nullptr) return nullptr;
      if (m.text == text) return &m;
    }
  }

 private:
  static std::size_t hash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (char ch : text) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    return h % 256;
  }
  template <class Enum>
  void add_all(std::uint8_t Meanings::*field) {
    for (std::size_t v = 0; v < keyword_count<Enum>; ++v) {
      const std::string_view text = keyword_spellings<Enum>[v];
      std::size_t i = hash(text);
      while (slots[i].text.data() != nullptr && slots[i].text != text) i = (i + 1) % slots.size();
      slots[i].text = text;
      if (slots[i].*field == none) slots[i].*field = static_cast<std::uint8_t>(v);
    }
  }

  std::array<Meanings, 256> slots{};
};

const KeywordIndex& keyword_index() {
  static const KeywordIndex index;
  return index;
}

std::optional<CallingConvention> calling_convention_of(const Meanings* m, std::string_view word) {
  if (m != nullptr && m->calling_convention != none)
    return CallingConvention(static_cast<CallingConvention::Kind>(m->calling_convention));
  if (word.starts_with("cc")) return CallingConvention::from_str(word);
  return std::nullopt;
}

constexpr std::uint32_t max_int_width = 8388607;

// "i" followed only by ASCII digits: an integer type, or an identifier with a recorded error.
std::optional<Token> integer_type(std::string_view word, std::size_t start, std::size_t end, LexContext& c) {
  if (word.empty() || word[0] != 'i') return std::nullopt;
  const std::string_view digits = word.substr(1);
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  const auto identifier = [&] { return Token::make<K::Identifier>(Word{word, Suffixes{}}); };
  std::uint32_t width = 0;
  const auto [_, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
  if (digits.empty() || ec != std::errc{}) {
    const char* reason =
        digits.empty() ? "cannot parse integer from empty string" : "number too large to fit in target type";
    c.record(start, end, fmt::format("invalid integer type width '{}': {}", digits, reason));
    return identifier();
  }
  if (width == 0 || width > max_int_width) {
    c.record(start, end,
             fmt::format("cannot create IType with width {} (must be between {} and {})", width, 1,
                         max_int_width));
    return identifier();
  }
  return Token::make<K::IType>(IType{width});
}

template <class Enum>
Enum as(std::uint8_t value) {
  return static_cast<Enum>(value);
}

Token classify(std::string_view word, Suffixes suffixes, std::size_t start, std::size_t end, LexContext& c) {
  const KeywordIndex& index = keyword_index();
  const Meanings* m = index.find(word);
  if (word[0] == '!') {
    if (m != nullptr && m->op != none)
      return Token::make<K::InstrOp>(OpWords{as<ZoDorovOp>(m->op), suffixes});
    return Token::make<K::MetaIdentifier>(Word{word.substr(1), suffixes});
  }
  if (m == nullptr && !word.starts_with("cc")) {
    // Most words are in no keyword set and spell no calling convention.
    if (suffixes.empty()) {
      if (word == "import") return Token::make<K::Import>();
      if (word == "void") return Token::make<K::Void>();
      if (auto itype = integer_type(word, start, end, c)) return *itype;
    }
    return Token::make<K::Identifier>(Word{word, suffixes});
  }
  const auto no_variants = [&](std::string_view what) {
    c.record(start, end,
             fmt::format("{} '{}' does not take any variants, but variants were provided", what, word));
  };
  const auto cc = calling_convention_of(m, word);
  if (!suffixes.empty()) {
    if (m != nullptr && m->visibility != none) {
      no_variants("visibility");
      return Token::make<K::Visibility>(as<Visibility>(m->visibility));
    }
    if (cc) {
      no_variants("calling convention");
      return Token::make<K::CallingConvention>(*cc);
    }
    if (m != nullptr && m->op != none)
      return Token::make<K::InstrOp>(OpWords{as<ZoDorovOp>(m->op), suffixes});
    if (m != nullptr && m->terminator != none) {
      no_variants("terminator operation");
      return Token::make<K::TerminatorOp>(as<ZvTerminatorOp>(m->terminator));
    }
    return Token::make<K::Identifier>(Word{word, suffixes});
  }
  if (word == "import") return Token::make<K::Import>();
  if (word == "void") return Token::make<K::Void>();
  if (m != nullptr) {
    if (m->visibility != none) return Token::make<K::Visibility>(as<Visibility>(m->visibility));
    if (cc) return Token::make<K::CallingConvention>(*cc);
    if (m->op != none) return Token::make<K::InstrOp>(OpWords{as<ZoDorovOp>(m->op), suffixes});
    if (m->terminator != none) return Token::make<K::TerminatorOp>(as<ZvTerminatorOp>(m->terminator));
    if (m->ftype != none) return Token::make<K::FType>(as<FType>(m->ftype));
    if (m->ordering != none) return Token::make<K::Ordering>(as<MemoryOrdering>(m->ordering));
  } else if (cc) {
    return Token::make<K::CallingConvention>(*cc);
  }
  if (auto itype = integer_type(word, start, end, c)) return *itype;
  return Token::make<K::Identifier>(Word{word, suffixes});
}

}  // namespace

std::optional<Token> read_word(LexContext& c) {
  const std::string_view text = c.input.text;
  const std::size_t start = c.pos;
  if (c.pos < text.size() && text[c.pos] == '!') ++c.pos;
  const std::size_t body = c.pos;
  const std::size_t word_end = scan_identifier(text, body, false);
  if (word_end == body) return std::nullopt;
  c.pos = scan_identifier(text, word_end, true);
  return classify(text.substr(start, word_end - start), Suffixes(text.substr(word_end, c.pos - word_end)),
                  start, c.pos, c);
}

namespace {

auto identifier_parser() {
  return labelled("identifier or keyword or itype", [](LexContext& c) -> std::optional<Token> {
    auto token = read_word(c);
    if (!token) c.fail_here();
    return token;
  });
}

// The token rules in their order.
auto token_parser() {
  return choice(numeral_parser(), string_parser(), punctuation_parser, line_break_parser(), register_parser(),
                identifier_parser());
}

// One step of the lexer loop by the rules: blanks and comments, a token, blanks and comments.
auto token_step() {
  const auto ignoring = ignoring_parser();
  const auto token = token_parser();
  return [=](LexContext& c) -> std::optional<SpannedToken> {
    const std::size_t start = c.pos;
    ignoring(c);
    auto value = token(c);
    if (!value) return std::nullopt;
    ignoring(c);
    return SpannedToken{std::move(*value), span(start, c.pos)};
  };
}

const auto& the_rules() {
  static const auto step = token_step();
  return step;
}

template <class Direct>
[[nodiscard]] LexResult lex_with(std::string_view source, const Direct& direct) {
  if (auto error = too_large(source)) return LexResult{{}, {std::move(*error)}};
  Unit no_state;
  LexContext c(CharInput{source}, no_state);
  // Assembly text averages well over three bytes a token; reserving address space for that many
  // saves copying the list as it grows, and pages that are never written are never touched.
  return run_stage(c, the_rules(), source.size() / 3 + 16, direct);
}

}  // namespace

std::optional<Diagnostic> too_large(std::string_view source) {
  if (source.size() <= Token::max_slice) return std::nullopt;
  return Diagnostic{0, 0,
                    fmt::format("source text of {} bytes is too large (the limit is {} bytes)", source.size(),
                                Token::max_slice)};
}

std::optional<SpannedToken> rules_step(LexContext& c) { return the_rules()(c); }

LexResult lex_by_rules(std::string_view source) {
  return lex_with(source, [](LexContext&, std::vector<SpannedToken>&) { return false; });
}

}  // namespace zodorov::parser::detail

namespace zodorov::parser {

LexResult lex(std::string_view source) { return detail::lex_with(source, detail::direct_step); }

}  // namespace zodorov::parser
