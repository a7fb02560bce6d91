#include "zodorov/src/utils/debug.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "zodorov/src/utils/utf8.hpp"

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

// One character of a quoted text, escaped where it would be invisible or ambiguous; `quote` is the
// quote character around it.
fmt::appender write_escaped(fmt::appender out, char32_t c, char quote) {
  switch (c) {
    case '\\':
      return fmt::format_to(out, "\\\\");
    case '\t':
      return fmt::format_to(out, "\\t");
    case '\r':
      return fmt::format_to(out, "\\r");
    case '\n':
      return fmt::format_to(out, "\\n");
    case '\0':
      return fmt::format_to(out, "\\0");
    default:
      if (c == static_cast<char32_t>(quote)) {
        *out++ = '\\';
        *out++ = quote;
        return out;
      }
      if (!is_printable(c)) return fmt::format_to(out, "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      char bytes[4];
      return std::copy(bytes, bytes + encode_utf8(c, bytes), out);
  }
}

}  // namespace

fmt::appender write_debug(fmt::appender out, std::string_view text) {
  *out++ = '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    out = write_escaped(out, d.code_point, '"');
    pos += d.length;
  }
  *out++ = '"';
  return out;
}

fmt::appender write_debug_char(fmt::appender out, char32_t c) {
  *out++ = '\'';
  out = write_escaped(out, c, '\'');
  *out++ = '\'';
  return out;
}

}  // namespace zodorov
