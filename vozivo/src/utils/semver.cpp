/*
 * Parses and prints semantic versions and version requirements, and decides whether a version
 * satisfies a requirement. A Cursor walks the text once from the left, and each failure becomes a
 * message naming what was being read. Version::parse needs exactly major.minor.patch with optional
 * suffixes. VersionReq::parse reads comma-separated comparators that may leave components out or
 * use wildcards. compare_pre orders pre-release strings for both precedence comparison and
 * comparator matching.
 */
#include "vozivo/src/utils/semver.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vozivo {
namespace {

// Operator spellings, longest first so that ">=" is not read as ">" followed by "=". Wildcard
// comparators have no spelling of their own: they print their version with "*" in place of the
// missing components.
struct OpSpelling {
  Op op;
  std::string_view text;
};
constexpr std::array<OpSpelling, 7> op_spellings = {{
    {Op::GreaterEq, ">="},
    {Op::LessEq, "<="},
    {Op::Greater, ">"},
    {Op::Less, "<"},
    {Op::Exact, "="},
    {Op::Tilde, "~"},
    {Op::Caret, "^"},
}};

// An op with no entry, such as Op::Wildcard, gets an empty spelling, so write_text prints no
// operator for it.
std::string_view spelling(Op op) {
  for (const auto& entry : op_spellings)
    if (entry.op == op) return entry.text;
  return "";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  // The dot is excluded on purpose because it separates identifiers.
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// "1.x" and "1.X" read the same as "1.*".
bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

using Result = std::expected<void, std::string>;

/// One left-to-right pass over the text; every failure names what was being read.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Returning '\0' at the end lets callers test a character without checking bounds, since '\0' is
  // neither a digit nor a wildcard.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool eat(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool eat(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[pos_])) ++pos_;
  }

  // At the end of input it says so; otherwise it quotes the offending character with fmt's debug
  // form.
  std::string unexpected(std::string_view what) const {
    if (at_end()) return fmt::format("unexpected end of input while parsing {}", what);
    return fmt::format("unexpected character {:?} while parsing {}", current_char(), what);
  }

  /// A decimal number without leading zeros that fits in 64 bits.
  [[nodiscard]] std::expected<std::uint64_t, std::string> number(std::string_view what) {
    if (!is_digit(peek())) return std::unexpected(unexpected(what));
    std::size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // The check runs before multiplying, so the arithmetic never wraps. With value
      // 1844674407370955161, digit 6 fails because (UINT64_MAX - 6) / 10 is 1844674407370955160.
      // Digit 5 passes and yields exactly UINT64_MAX.
      if (value > (UINT64_MAX - digit) / 10)
        return std::unexpected(fmt::format("{} does not fit in 64 bits", what));
      value = value * 10 + digit;
      ++pos_;
    }
    // The leading-zero check runs after the whole digit run is read, so "0" passes but "01" fails.
    if (pos_ - start > 1 && text_[start] == '0')
      return std::unexpected(fmt::format("invalid leading zero in {}", what));
    return value;
  }

  /// A number, or nothing for a wildcard.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> component(std::string_view what) {
    // A wildcard consumes one character and stands for the whole component.
    if (!at_end() && is_wildcard(text_[pos_])) {
      ++pos_;
      return std::nullopt;
    }
    return number(what);
  }

  /// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones may not have leading zeros
  /// when `numeric_rule` is set (pre-releases compare them as numbers, build metadata does not).
  [[nodiscard]] std::expected<std::string, std::string> identifiers(std::string_view what,
                                                                    bool numeric_rule) {
    std::size_t start = pos_;
    while (true) {
      std::size_t part = pos_;
      bool numeric = true;
      // numeric stays true only while every character of this part is a digit.
      for (; !at_end() && is_identifier_char(text_[pos_]); ++pos_) numeric = numeric && is_digit(text_[pos_]);
      // An empty identifier fails here, as in "1.2.3-", "1.2.3-a..b" or a trailing dot.
      if (pos_ == part) return std::unexpected(unexpected(what));
      // Under the numeric rule "01" is rejected but "0a" is accepted, because it is not all
      // digits; build metadata skips the rule, so "+01" is allowed.
      if (numeric_rule && numeric && pos_ - part > 1 && text_[part] == '0')
        return std::unexpected(fmt::format("invalid leading zero in {}", what));
      if (!eat('.')) break;
    }
    // The whole dotted text is returned unsplit; compare_pre splits it again when comparing.
    return std::string(text_.substr(start, pos_ - start));
  }

 private:
  std::string_view current_char() const {
    // The text is UTF-8 (the storage reader checks it); show the whole character.
    auto lead = static_cast<unsigned char>(text_[pos_]);
    // The lead byte gives the UTF-8 sequence length (below 0x80 one byte, from 0xF0 four, from
    // 0xE0 three, otherwise two), and std::min clips a sequence cut off by the end of the text.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return text_.substr(pos_, std::min(length, text_.size() - pos_));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::string_view major_what = "major version number";
constexpr std::string_view minor_what = "minor version number";
constexpr std::string_view patch_what = "patch version number";
constexpr std::string_view pre_what = "pre-release identifier";
constexpr std::string_view build_what = "build metadata";

/// "-pre" and "+build" after a patch number.
Result suffixes(Cursor& cursor, std::string& pre, std::string* build) {
  // A pre-release must come before build metadata; "1.2.3+b-c" reads "b-c" as build metadata.
  if (cursor.eat('-')) {
    auto parsed = cursor.identifiers(pre_what, true);
    if (!parsed) return std::unexpected(parsed.error());
    pre = std::move(*parsed);
  }
  if (cursor.eat('+')) {
    auto parsed = cursor.identifiers(build_what, false);
    if (!parsed) return std::unexpected(parsed.error());
    // Comparators pass null, so their build metadata is checked for syntax and then dropped.
    if (build != nullptr) *build = std::move(*parsed);
  }
  return {};
}

[[nodiscard]] std::expected<Comparator, std::string> parse_comparator(Cursor& cursor) {
  Comparator comparator;
  bool explicit_op = false;
  // At most one operator is read, trying the table in order; without one, explicit_op stays false.
  for (const auto& entry : op_spellings) {
    if (cursor.eat(entry.text)) {
      comparator.op = entry.op;
      explicit_op = true;
      break;
    }
  }
  // Blanks may separate the operator from the version, as in ">= 1.2".
  cursor.skip_blanks();

  auto major = cursor.component(major_what);
  if (!major) return std::unexpected(major.error());
  comparator.major = *major;
  // Leaving a component out by stopping before its dot is not a wildcard, so "1" keeps wildcard
  // false while "1.*" sets it.
  bool wildcard = !*major;
  if (!wildcard && cursor.eat('.')) {
    auto minor = cursor.component(minor_what);
    if (!minor) return std::unexpected(minor.error());
    comparator.minor = *minor;
    wildcard = !*minor;
    if (!wildcard && cursor.eat('.')) {
      auto patch = cursor.component(patch_what);
      if (!patch) return std::unexpected(patch.error());
      comparator.patch = *patch;
      wildcard = !*patch;
      if (!wildcard) {
        // A pre-release can follow only a full, non-wildcard patch number.
        if (auto done = suffixes(cursor, comparator.pre, nullptr); !done)
          return std::unexpected(done.error());
      }
    }
  }
  // A wildcard ends the version: "1.*.3" and "1.*-rc" name nothing sensible.
  if (wildcard) {
    while (cursor.eat('.')) {
      if (cursor.at_end() || !is_wildcard(cursor.peek()))
        return std::unexpected(cursor.unexpected("wildcard version (only wildcards may follow a wildcard)"));
      // This consumes the wildcard character that was just peeked.
      cursor.eat(cursor.peek());
    }
    // "*" after an ordering operator, as in ">=*", is rejected; "=*" and a bare "*" are accepted.
    if (!comparator.major && explicit_op && comparator.op != Op::Exact)
      return std::unexpected(
          fmt::format("wildcard major version after operator {:?}", spelling(comparator.op)));
    // Only an absent or "=" operator becomes Op::Wildcard; ">=1.*" keeps GreaterEq with the minor
    // missing, which then means ">=1".
    if (!explicit_op || comparator.op == Op::Exact) comparator.op = Op::Wildcard;
  }
  return comparator;
}

/// Pre-release precedence; an empty pre-release (a release) sorts above every pre-release.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  // A release compares above a pre-release because true compares above false; for example ""
  // against "rc" is greater, and two empty strings are equal.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  while (true) {
    // When there is no dot, find returns npos and substr takes the rest of the string.
    std::string_view ia = a.substr(0, a.find('.')), ib = b.substr(0, b.find('.'));
    bool na = std::all_of(ia.begin(), ia.end(), is_digit), nb = std::all_of(ib.begin(), ib.end(), is_digit);
    std::strong_ordering order = std::strong_ordering::equal;
    if (na && nb) {
      // No leading zeros, so a longer numeral is the larger number; no overflow for long ones.
      order = ia.size() <=> ib.size();
      if (order == 0) order = ia.compare(ib) <=> 0;
    } else if (na != nb) {
      // Numeric identifiers sort below alphanumeric ones, so "1" < "alpha".
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = ia.compare(ib) <=> 0;
    }
    if (order != 0) return order;
    // When one side runs out of identifiers first, it is the smaller: "alpha" < "alpha.1"; if both
    // run out, they are equal.
    bool more_a = ia.size() < a.size(), more_b = ib.size() < b.size();
    if (!more_a || !more_b) return more_a <=> more_b;
    // This skips the identifier together with its dot.
    a.remove_prefix(ia.size() + 1);
    b.remove_prefix(ib.size() + 1);
  }
}

}  // namespace

// Strict parsing: all three numbers are required, and wildcards, operators, surrounding blanks and
// trailing text are errors. "1.2" fails with "unexpected end of input while parsing patch version
// number".
std::expected<Version, std::string> Version::parse(std::string_view text) {
  Cursor cursor(text);
  Version version;
  auto major = cursor.number(major_what);
  if (!major) return std::unexpected(major.error());
  // A missing dot is reported as a problem with the next component, so "1" fails while parsing the
  // minor version number.
  if (!cursor.eat('.')) return std::unexpected(cursor.unexpected(minor_what));
  auto minor = cursor.number(minor_what);
  if (!minor) return std::unexpected(minor.error());
  if (!cursor.eat('.')) return std::unexpected(cursor.unexpected(patch_what));
  auto patch = cursor.number(patch_what);
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (auto done = suffixes(cursor, version.pre, &version.build); !done) return std::unexpected(done.error());
  if (!cursor.at_end()) return std::unexpected(cursor.unexpected("the end of the version"));
  return version;
}

// Build metadata is ignored, so "1.0.0+a" and "1.0.0+b" have equal precedence.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
    return order;
  return compare_pre(a.pre, b.pre);
}

bool Comparator::matches(const Version& v) const {
  // Components are compared from the left; the first that differs decides, and a missing one ends
  // the comparison as "equal so far" (so ">1" needs 2.0.0, while ">=1" takes 1.5.0).
  auto order_pre = [&] { return compare_pre(v.pre, pre); };
  if (!major) return true;  // only "*" leaves the major out
  switch (op) {
    case Op::Exact:
    // Each component present must be equal, and the pre-release is compared only when the patch is
    // present. So "=1.2" matches 1.2.7, while "=1.2.3" rejects 1.2.3-rc.
    case Op::Wildcard:
      if (v.major != *major) return false;
      if (minor && v.minor != *minor) return false;
      if (patch && (v.patch != *patch || order_pre() != 0)) return false;
      return true;
    case Op::Greater:
    case Op::GreaterEq:
    case Op::Less:
    case Op::LessEq: {
      // Components are compared left to right while they are present; "<1.2" against 1.2.9 stays
      // equal after the minor, so Less fails.
      std::strong_ordering order = v.major <=> *major;
      if (order == 0 && minor) order = v.minor <=> *minor;
      if (order == 0 && minor && patch) order = v.patch <=> *patch;
      if (order == 0 && minor && patch) order = order_pre();
      if (op == Op::Greater) return order > 0;
      if (op == Op::Less) return order < 0;
      if (op == Op::GreaterEq) return order >= 0;
      return order <= 0;
    }
    // "~1" takes any 1.y.z, "~1.2" any 1.2.z, and "~1.2.3" takes 1.2.z with z >= 3; for example,
    // 1.2.5 matches but 1.3.0 does not.
    case Op::Tilde:
      if (v.major != *major) return false;
      if (!minor) return true;
      if (v.minor != *minor) return false;
      if (!patch) return true;
      return v.patch > *patch || (v.patch == *patch && order_pre() >= 0);
    // The leftmost non-zero component stays fixed. "^1.2" takes 1.y with y >= 2, "^0.2" takes any
    // 0.2.z, "^1.2.3" takes up to below 2.0.0, "^0.2.3" takes 0.2.z with z >= 3, and "^0.0.3"
    // takes only 0.0.3 or a pre-release not below the comparator's.
    case Op::Caret:
      if (v.major != *major) return false;
      if (!minor) return true;
      if (!patch) return *major > 0 ? v.minor >= *minor : v.minor == *minor;
      if (*major > 0) {
        if (v.minor != *minor) return v.minor > *minor;
      } else if (v.minor != *minor) {
        return false;
      } else if (*minor == 0) {
        return v.patch == *patch && order_pre() >= 0;
      }
      return v.patch > *patch || (v.patch == *patch && order_pre() >= 0);
  }
  // An op value outside the cases above matches nothing.
  return false;
}

// At least one comparator is required, with blanks allowed around comparators and commas. Empty
// text fails while reading the major version, and so does a trailing comma.
std::expected<VersionReq, std::string> VersionReq::parse(std::string_view text) {
  Cursor cursor(text);
  VersionReq requirement;
  while (true) {
    cursor.skip_blanks();
    auto comparator = parse_comparator(cursor);
    if (!comparator) return std::unexpected(comparator.error());
    requirement.comparators.push_back(std::move(*comparator));
    cursor.skip_blanks();
    if (cursor.at_end()) return requirement;
    if (!cursor.eat(',')) return std::unexpected(cursor.unexpected("a comma between comparators"));
  }
}

VersionReq VersionReq::exact(const Version& version) {
  // Build metadata is not copied, and matching ignores it.
  return VersionReq{{Comparator{Op::Exact, version.major, version.minor, version.patch, version.pre}}};
}

bool VersionReq::matches(const Version& version) const {
  // Every comparator must match.
  for (const auto& comparator : comparators)
    if (!comparator.matches(version)) return false;
  // A pre-release version also needs some comparator with a pre-release on the same
  // major.minor.patch. So ">=1.2.3-alpha" accepts 1.2.3-beta but rejects 1.2.4-beta, even though
  // the comparison alone passes.
  if (version.pre.empty()) return true;
  return std::any_of(comparators.begin(), comparators.end(), [&](const Comparator& c) {
    return !c.pre.empty() && c.major == version.major && c.minor == version.minor && c.patch == version.patch;
  });
}

fmt::appender write_text(fmt::appender out, const Version& value) {
  out = fmt::format_to(out, "{}.{}.{}", value.major, value.minor, value.patch);
  // The "-pre" and "+build" parts are printed only when non-empty.
  if (!value.pre.empty()) out = fmt::format_to(out, "-{}", value.pre);
  if (!value.build.empty()) out = fmt::format_to(out, "+{}", value.build);
  return out;
}

fmt::appender write_text(fmt::appender out, const Comparator& value) {
  bool wildcard = value.op == Op::Wildcard;
  // The spelling is empty for Wildcard, so a wildcard comparator with major 1 and no minor prints
  // "1.*".
  out = fmt::format_to(out, "{}", spelling(value.op));
  if (!value.major) return fmt::format_to(out, "*");
  // Each present component is printed; a Wildcard comparator then shows ".*" in place of its first
  // missing component. Other ops print no wildcard, so ">=1.*" prints as ">=1".
  out = fmt::format_to(out, "{}", *value.major);
  if (value.minor) {
    out = fmt::format_to(out, ".{}", *value.minor);
    if (value.patch) {
      out = fmt::format_to(out, ".{}", *value.patch);
      if (!value.pre.empty()) out = fmt::format_to(out, "-{}", value.pre);
    } else if (wildcard) {
      out = fmt::format_to(out, ".*");
    }
  } else if (wildcard) {
    out = fmt::format_to(out, ".*");
  }
  return out;
}

fmt::appender write_text(fmt::appender out, const VersionReq& value) {
  for (std::size_t i = 0; i < value.comparators.size(); ++i)
    out = fmt::format_to(out, "{}{}", i == 0 ? "" : ", ", value.comparators[i]);
  return out;
}

}  // namespace vozivo
