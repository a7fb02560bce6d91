#include "zodorov/src/utils/debug.hpp"

#include <unicode/uchar.h>

#include <cstdint>

namespace zodorov {
namespace {

// Separators other than the plain space, controls, format characters, surrogates, private-use and
// unassigned code points would be invisible or ambiguous inside a quoted message.
bool is_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at `pos` and advances past it; a malformed sequence yields
// U+FFFD and advances by one byte, so every byte of the input is accounted for.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) return ++pos, lead;
  std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (width == 0 || lead > 0xF4 || pos + width > text.size()) return ++pos, kReplacement;
  char32_t c = lead & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return ++pos, kReplacement;
    c = c << 6 | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[width] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return ++pos, kReplacement;
  pos += width;
  return c;
}

fmt::appender write_utf8(fmt::appender out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | c >> 6);
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | c >> 12);
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | c >> 18);
    *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

fmt::appender write_debug(fmt::appender out, std::string_view text) {
  *out++ = '"';
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    switch (c) {
      case '\\':
        out = fmt::format_to(out, "\\\\");
        break;
      case '"':
        out = fmt::format_to(out, "\\\"");
        break;
      case '\t':
        out = fmt::format_to(out, "\\t");
        break;
      case '\r':
        out = fmt::format_to(out, "\\r");
        break;
      case '\n':
        out = fmt::format_to(out, "\\n");
        break;
      case '\0':
        out = fmt::format_to(out, "\\0");
        break;
      default:
        if (is_printable(c))
          out = write_utf8(out, c);
        else
          out = fmt::format_to(out, "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  *out++ = '"';
  return out;
}

}  // namespace zodorov
