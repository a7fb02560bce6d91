/*
 * Converts calling conventions to and from their assembly text, and writes their debug form.
 * `from_str` tries the fixed keywords first, so "cc" alone is the C convention, and only then
 * reads "cc" followed by a number as `Numbered`; `write_text` prints the same two shapes back.
 */
#include "zodorov/src/modules/symbols.hpp"

#include <charconv>

namespace zodorov {

std::string CallingConvention::to_string() const { return text_of(*this); }

std::optional<CallingConvention> CallingConvention::from_str(std::string_view text) {
  if (auto kind = keyword_from_str<Kind>(text)) return CallingConvention(*kind);
  if (!text.starts_with("cc")) return std::nullopt;
  std::string_view digits = text.substr(2);
  // The usual unsigned parse: one optional "+", then at least one decimal digit and nothing else.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Rejects an empty tail and a second sign, so "cc", "cc+" and "cc++7" never reach the number
  // parse.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Values above 4294967295 fail with an out-of-range error; trailing text such as "cc7x" leaves
  // `end` short of the end.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return numbered(number);
}

fmt::appender write_text(fmt::appender out, const CallingConvention& value) {
  // `Numbered` has no fixed spelling, so it is printed from its number: "cc42".
  if (value.kind() == CallingConvention::Kind::Numbered) return fmt::format_to(out, "cc{}", value.number());
  return fmt::format_to(out, "{}", keyword(value.kind()));
}

fmt::appender write_debug(fmt::appender out, const CallingConvention& cconv) {
  if (cconv.kind() == CallingConvention::Kind::Numbered)
    return fmt::format_to(out, "Numbered({})", cconv.number());
  return fmt::format_to(out, "{}", keyword_name(cconv.kind()));
}

}  // namespace zodorov
