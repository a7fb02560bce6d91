/*
 * Decodes one UTF-8 sequence of two to four bytes, or yields U+FFFD with length 1 so the caller
 * moves on by a single byte.
 */
#include "zodorov/src/utils/utf8.hpp"

namespace zodorov::detail {

Decoded decode_multibyte(std::string_view text, std::size_t offset) {
  constexpr Decoded invalid{replacement_character, 1};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = at(0);
  std::uint32_t length;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return invalid;
  }
  // A truncated sequence, such as lead 0xE2 with one byte left, is invalid.
  if (text.size() - offset < length) return invalid;
  for (std::uint32_t i = 1; i < length; ++i) {
    const unsigned char next = at(i);
    if ((next & 0xC0) != 0x80) return invalid;
    value = value << 6 | (next & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values an F4 lead can build past
  // 0x10FFFF, and surrogates.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return {value, length};
}

}  // namespace zodorov::detail
