// The debug form of texts and lists, used inside error and log messages: a text is quoted with
// escapes, a list is "[", its elements' debug forms separated by ", ", "]".
//
//   fmt::format("found {}", debug_list(names))   // found ["A", "B \"x\""]
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "zodorov/src/utils/text.hpp"

namespace zodorov {

/// The text in double quotes: backslash and double quote escaped with a backslash, tab, carriage
/// return, line feed and NUL as \t \r \n \0, other control and non-printable characters as \u{hex};
/// everything else, single quotes included, as itself. Bytes that are not UTF-8 print as U+FFFD.
fmt::appender write_debug(fmt::appender out, std::string_view text);
/// One character in single quotes, escaped as in a text (a single quote as \').
fmt::appender write_debug_char(fmt::appender out, char32_t c);

/// Writes a range in list form, each element through its `write_debug` overload.
template <class Range>
fmt::appender write_debug_list(fmt::appender out, const Range& items) {
  *out++ = '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out = fmt::format_to(out, ", ");
    first = false;
    out = write_debug(out, item);
  }
  *out++ = ']';
  return out;
}

/// A range that prints in list form.
template <class Range>
struct DebugList {
  const Range* items;
};
template <class Range>
DebugList<Range> debug_list(const Range& items) {
  return DebugList<Range>{&items};
}
template <class Range>
fmt::appender write_text(fmt::appender out, const DebugList<Range>& list) {
  return write_debug_list(out, *list.items);
}

}  // namespace zodorov

template <class Range>
struct fmt::formatter<zodorov::DebugList<Range>> : zodorov::TextFormatter<zodorov::DebugList<Range>> {};
