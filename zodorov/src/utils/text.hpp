// Text forms. Every IR element with a text form declares one overload
//
//   fmt::appender write_text(fmt::appender out, const X& value);
//
// next to its type (implemented in that type's .cpp) and specialises `fmt::formatter` with
// `TextFormatter`, so it prints with fmt::format("{}", value) straight into the output buffer and
// no temporary strings are built while messages and display forms are assembled.
#pragma once

#include <fmt/format.h>

#include <string>

namespace zodorov {

/// A formatter that accepts only "{}" and prints through `write_text`.
template <class T>
struct TextFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const T& value, fmt::format_context& ctx) const { return write_text(ctx.out(), value); }
};

/// The text form of anything with a `write_text` overload.
template <class T>
std::string text_of(const T& value) {
  fmt::memory_buffer buffer;
  write_text(fmt::appender(buffer), value);
  return fmt::to_string(buffer);
}

}  // namespace zodorov

/// Declares `write_text` for `Type` (in namespace zodorov) and makes it printable with fmt.
#define ZV_DECLARE_TEXT(Type)                                     \
  namespace zodorov {                                             \
  fmt::appender write_text(fmt::appender out, const Type& value); \
  }                                                               \
  template <>                                                     \
  struct fmt::formatter<zodorov::Type> : zodorov::TextFormatter<zodorov::Type> {}
