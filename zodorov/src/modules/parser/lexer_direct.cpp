// The lexer's direct path. Most steps of a real source are ASCII blanks and comments around
// punctuation, a line break, a register, a word or a numeral that converts cleanly. Those are read
// here directly, without the rules' failure bookkeeping, yielding exactly what the rules would.
// Anything else (a string literal, a character that may be a Unicode blank, a numeral whose
// conversion fails, a character no rule reads) is declined, and the rules read the step from the
// same offset, so results and messages never depend on which path read a step.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zodorov/src/consts/decimal_text.hpp"
#include "zodorov/src/modules/parser/lexer_steps.hpp"

namespace zodorov::parser::detail {
namespace {

using K = TokenDiscriminants;

// The rule a step's first byte can only start, where exactly one can: the direct path reads those
// steps itself.
enum class First : std::uint8_t { Any, Numeral, Punctuation, LineBreak, Register, Word };

constexpr auto first_rule = [] {
  std::array<First, 256> table{};
  for (int b = '0'; b <= '9'; ++b) table[b] = First::Numeral;
  for (const Punctuation& p : punctuation)
    table[static_cast<unsigned char>(p.character)] = First::Punctuation;
  table['\n'] = First::LineBreak;
  table['%'] = First::Register;
  for (int b = 0; b < 0x80; ++b)
    if (is_ascii_identifier(static_cast<char32_t>(b)) && table[b] == First::Any) table[b] = First::Word;
  return table;
}();

constexpr std::size_t declined = std::string_view::npos;

// Blanks and comments from `pos`; the offset after them, or `declined` before a non-ASCII
// character (which may be a blank).
std::size_t skip_ascii_ignored(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == ';') {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end;
    } else if (byte >= 0x80) {
      return declined;
    } else if (byte_class[byte] & blank_byte) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

std::size_t scan_digits(std::string_view text, std::size_t pos, unsigned base) {
  while (pos < text.size() && is_digit(text[pos], base)) ++pos;
  return pos;
}

// The end of an exponent ("e" or "E", a sign, decimal digits) at `pos`, or `pos` when there is none.
std::size_t scan_exponent(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || (text[pos] | 0x20) != 'e') return pos;
  std::size_t at = pos + 1;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t end = scan_digits(text, at, 10);
  return end > at ? end : pos;
}

// Digits of `base` that fit 63 bits, converted without a big integer.
std::optional<std::int64_t> small_digits(std::string_view digits, unsigned base) {
  const std::size_t fits = base == 16 ? 15 : base == 8 ? 21 : base == 2 ? 63 : 18;
  if (digits.size() > fits) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : digits) value = value * base + (ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
  return value;
}

// A numeral at `pos` (a digit, or a sign and a digit), in the order of the six forms.
std::optional<Token> direct_numeral(LexContext& c) {
  const std::string_view text = c.input.text;
  const std::size_t start = c.pos;
  std::size_t at = start;
  const bool negative = text[at] == '-';
  if (text[at] == '+' || text[at] == '-') ++at;
  const std::size_t whole = at;
  const std::size_t whole_end = scan_digits(text, whole, 10);
  if (whole_end == whole) return std::nullopt;

  // Forms 1 and 2: a fraction with an optional exponent, or an exponent alone.
  std::size_t fraction_end = whole_end;
  if (whole_end + 1 < text.size() && text[whole_end] == '.' && is_digit(text[whole_end + 1], 10))
    fraction_end = scan_digits(text, whole_end + 1, 10);
  const std::size_t end = scan_exponent(text, fraction_end);
  if (end > whole_end) {
    c.pos = end;
    const std::string_view fraction = fraction_end > whole_end
                                          ? text.substr(whole_end + 1, fraction_end - whole_end - 1)
                                          : std::string_view{};
    const std::string_view exponent =
        end > fraction_end ? text.substr(fraction_end + 1, end - fraction_end - 1) : "";
    if (whole_end - whole + fraction.size() <= 18 && exponent.size() <= 10) {
      std::int64_t digits = *small_digits(text.substr(whole, whole_end - whole), 10);
      for (char ch : fraction) digits = digits * 10 + (ch - '0');
      std::int64_t exp = 0;
      if (!exponent.empty()) {
        const bool exp_negative = exponent[0] == '-';
        exp = *small_digits(exponent.substr(exponent[0] == '+' || exponent[0] == '-'), 10);
        if (exp_negative) exp = -exp;
      }
      if (auto token = Token::small_decimal(negative ? -digits : digits,
                                            static_cast<std::int64_t>(fraction.size()) - exp))
        return token;
    }
    auto value = parse_decimal(text.substr(start, end - start));
    if (!value) return std::nullopt;  // the rule records why
    return Token::make<K::Decimal>(std::move(*value));
  }

  // Forms 3 to 5: "0" and a base prefix with at least one digit of the base; else form 6.
  std::size_t digits = whole;
  std::size_t digits_end = whole_end;
  unsigned base = 10;
  if (whole_end == whole + 1 && text[whole] == '0' && whole_end + 1 < text.size()) {
    const char prefix = static_cast<char>(text[whole_end] | 0x20);
    const unsigned prefix_base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 0;
    if (prefix_base != 0 && is_digit(text[whole_end + 1], prefix_base)) {
      base = prefix_base;
      digits = whole_end + 1;
      digits_end = scan_digits(text, digits, base);
    }
  }
  c.pos = digits_end;
  const std::string_view digit_text = text.substr(digits, digits_end - digits);
  if (const auto value = small_digits(digit_text, base))
    return Token::small_number(negative ? -*value : *value);
  BigInt value = digits_in_base(digit_text, base);
  if (negative) value = -value;
  return Token::make<K::Number>(std::move(value));
}

std::optional<Token> direct_token(LexContext& c) {
  const std::string_view text = c.input.text;
  const auto byte = static_cast<unsigned char>(text[c.pos]);
  switch (first_rule[byte]) {
    case First::Numeral:
      return direct_numeral(c);
    case First::Punctuation:
      ++c.pos;
      return bare_token(static_cast<K>(punctuation_kinds[byte]));
    case First::LineBreak: {
      // Line feeds with the blanks and comments between them make one token.
      std::size_t end = c.pos + 1;
      for (std::size_t next;
           (next = skip_ascii_ignored(text, end)) != declined && next < text.size() && text[next] == '\n';)
        end = next + 1;
      c.pos = end;
      return Token::make<K::Newline>();
    }
    case First::Register: {
      const std::size_t name = c.pos + 1;
      c.pos = scan_identifier(text, name, true);
      return Token::make<K::Register>(text.substr(name, c.pos - name));
    }
    case First::Word:
      return read_word(c);
    case First::Any:
      if ((byte == '+' || byte == '-') && c.pos + 1 < text.size() && is_digit(text[c.pos + 1], 10))
        return direct_numeral(c);
      if (byte == '!' && c.pos + 1 < text.size() &&
          is_ascii_identifier(static_cast<unsigned char>(text[c.pos + 1])))
        return read_word(c);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool direct_step(LexContext& c, std::vector<SpannedToken>& tokens) {
  const auto cp = c.save();
  const std::size_t at = skip_ascii_ignored(c.input.text, cp.pos);
  if (at != declined && at < c.input.text.size()) {
    c.pos = at;
    if (auto token = direct_token(c)) {
      const std::size_t end = skip_ascii_ignored(c.input.text, c.pos);
      if (end != declined) {
        c.pos = end;
        tokens.push_back(SpannedToken{std::move(*token), span(cp.pos, end)});
        return true;
      }
    }
  }
  c.rewind(cp);
  return false;
}

}  // namespace zodorov::parser::detail
