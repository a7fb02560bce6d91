#include "zodorov/src/utils/borsh.hpp"

#include <fmt/format.h>

namespace zodorov {

IoError unexpected_variant_tag(std::uint8_t tag) {
  return IoError::invalid_data(fmt::format("Unexpected variant tag: {}", tag));
}

// ---------------------------------------------------------------------------------------------------
// Primitive forms

IoResult<void> encode_length(Writer& writer, std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(IoError{});
  return encode(writer, static_cast<std::uint32_t>(length));
}
IoResult<std::uint32_t> decode_length(Reader& reader) { return decode<std::uint32_t>(reader); }

IoResult<void> encode(Writer& writer, bool value) { return encode(writer, static_cast<std::uint8_t>(value)); }
IoResult<bool> decode(Reader& reader, As<bool>) {
  ZV_TRY_ASSIGN(std::uint8_t byte, decode<std::uint8_t>(reader));
  if (byte > 1)
    return std::unexpected(IoError::invalid_data(fmt::format("Invalid bool representation: {}", byte)));
  return byte == 1;
}

IoResult<bool> decode_option_flag(Reader& reader) {
  ZV_TRY_ASSIGN(std::uint8_t byte, decode<std::uint8_t>(reader));
  if (byte > 1)
    return std::unexpected(IoError::invalid_data(
        fmt::format("Invalid Option representation: {}. The first byte must be 0 or 1", byte)));
  return byte == 1;
}

IoResult<void> encode(Writer& writer, std::string_view text) {
  ZV_TRY(encode_length(writer, text.size()));
  ZV_TRY(charge_byte_string(writer.budget(), static_cast<std::uint32_t>(text.size()), kBytesThere));
  return writer.write(text.data(), text.size());
}
IoResult<std::string> decode(Reader& reader, As<std::string>) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  ZV_TRY_ASSIGN(std::string text, read_byte_string<std::string>(reader, count));
  ZV_TRY(validate_utf8(text));
  return text;
}

// A sequence is rejected at the first byte that cannot continue it; the bad sequence's length is
// how many bytes were examined up to and including that byte (at least one), and a text that ends
// inside an otherwise valid sequence is incomplete rather than invalid.
IoResult<void> validate_utf8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  auto invalid = [](std::size_t length, std::size_t start) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, start)));
  };
  std::size_t i = 0;
  while (i < size) {
    std::uint8_t lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The accepted range of the second byte depends on the lead (no overlong forms, no surrogates,
    // nothing above U+10FFFF); later bytes are plain continuation bytes.
    std::size_t width;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return invalid(1, i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= size)
        return std::unexpected(
            IoError::invalid_data(fmt::format("incomplete utf-8 byte sequence from index {}", i)));
      std::uint8_t next = at(i + k);
      if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return invalid(k, i);
    }
    i += width;
  }
  return {};
}

}  // namespace zodorov
