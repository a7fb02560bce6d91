// Helpers for tests of binary forms: hex fixtures, encoding to bytes and decoding with a check that
// the reader took exactly the record's bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/utils/borsh.hpp"

namespace zodorov::testing {

/// Bytes from hexadecimal pairs separated by blanks: "01 00 ff".
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (auto byte : bytes) text += fmt::format("{}{:02x}", text.empty() ? "" : " ", byte);
  return text;
}

template <class T>
std::vector<std::uint8_t> encoded(const T& value) {
  VectorWriter writer;
  auto result = encode(writer, value);
  EXPECT_TRUE(result) << (result ? "" : text_of(result.error()));
  return writer.take();
}

/// Decodes a `T` from `bytes` followed by a marker byte; fails the test unless the reader stopped
/// exactly at the marker.
template <class T>
IoResult<T> decoded(std::vector<std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  bytes.push_back(0xA5);
  SpanReader reader(bytes);
  auto result = decode<T>(reader);
  if (result) {
    EXPECT_EQ(reader.position(), size) << "the reader did not take exactly the record";
  }
  return result;
}

/// The text of the error a decode of `bytes` fails with, or "ok".
template <class T>
std::string decode_failure(std::vector<std::uint8_t> bytes) {
  SpanReader reader(bytes);
  auto result = decode<T>(reader);
  return result ? "ok" : text_of(result.error());
}

/// Encodes, decodes and encodes again: the second encoding must equal the first and the reader must
/// take exactly the written bytes. Returns the bytes.
template <class T>
std::vector<std::uint8_t> expect_round_trip(const T& value) {
  auto bytes = encoded(value);
  auto back = decoded<T>(bytes);
  EXPECT_TRUE(back) << (back ? "" : text_of(back.error()));
  if (back) {
    EXPECT_EQ(to_hex(encoded(*back)), to_hex(bytes));
  }
  return bytes;
}

}  // namespace zodorov::testing
