// UTF-8 as every text of the system reads and writes it: decoding never fails, taking each byte
// that does not start a well-formed sequence as U+FFFD, so hostile bytes are read one at a time
// and never copied anywhere as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zodorov {

/// One decoded character and the number of bytes it occupies.
struct Decoded {
  char32_t code_point;
  std::uint32_t length;
};

/// Stands for every byte that does not start a well-formed UTF-8 sequence.
inline constexpr char32_t replacement_character = 0xFFFD;

namespace detail {
Decoded decode_multibyte(std::string_view text, std::size_t offset);
}  // namespace detail

/// The character at `offset` (which must be inside `text`). Malformed, overlong and surrogate
/// sequences decode as `replacement_character` with length 1.
inline Decoded decode_utf8(std::string_view text, std::size_t offset) {
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte < 0x80) return {byte, 1};
  return detail::decode_multibyte(text, offset);
}

/// Writes `c` (a Unicode scalar value) as UTF-8 into `out`, which has room for 4 bytes; returns the
/// number of bytes written.
inline std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace zodorov
