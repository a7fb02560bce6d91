/*
 * Implements the Uuid text form, parsing, and the random version-4 and time-ordered version-6
 * builders. chars writes the 36 characters without allocating, and both to_string and write_text
 * use it. The version-6 clock is a process-wide atomic function pointer that ScopedTimestampSource
 * swaps in and later restores.
 */
#include "zodorov/src/utils/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace zodorov {

std::array<char, 36> Uuid::chars() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::array<char, 36> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, giving 4, 2, 2, 2 and 6 bytes, which is 8-4-4-4-12
    // hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = digits[bytes[i] >> 4];
    text[at++] = digits[bytes[i] & 0xF];
  }
  return text;
}

std::string Uuid::to_string() const {
  auto text = chars();
  return std::string(text.data(), text.size());
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // These are the text positions of the same dashes. With the length fixed at 36, the loop fills
    // exactly 16 bytes, and text[i + 1] stays in range.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

void fill_random(void* out, std::size_t size) {
  auto* cursor = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    // getrandom may return fewer bytes than asked, so the loop runs until size reaches zero; on
    // EINTR it simply retries.
    ssize_t got = getrandom(cursor, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system random source failed");
    }
    cursor += got;
    size -= static_cast<std::size_t>(got);
  }
}

Uuid Uuid::new_v4() {
  Uuid uuid;
  fill_random(uuid.bytes.data(), uuid.bytes.size());
  // Overwrites the random bits with version nibble 4 and with 10 in the top two bits of byte 8.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

Uuid Uuid::v6(std::uint64_t timestamp, std::uint16_t clock_sequence,
              const std::array<std::uint8_t, 6>& node) {
  Uuid uuid;
  // Bytes 0-5 hold timestamp bits 59-12, so identifiers sort by issue time.
  for (int i = 0; i < 6; ++i) uuid.bytes[i] = static_cast<std::uint8_t>(timestamp >> (52 - 8 * i));
  // Version 6 goes in the top nibble; timestamp bits 11-8 fill the low nibble and byte 7 takes
  // bits 7-0, so a timestamp ending in 0xB00 gives 6b 00.
  uuid.bytes[6] = static_cast<std::uint8_t>(0x60 | ((timestamp >> 8) & 0x0F));
  uuid.bytes[7] = static_cast<std::uint8_t>(timestamp);
  // Only 14 bits fit beside the variant bits in byte 8, so 0xFFFF is stored as 0x3FFF.
  std::uint16_t sequence = clock_sequence & 0x3FFF;
  uuid.bytes[8] = static_cast<std::uint8_t>(0x80 | (sequence >> 8));
  uuid.bytes[9] = static_cast<std::uint8_t>(sequence);
  for (int i = 0; i < 6; ++i) uuid.bytes[10 + i] = node[i];
  return uuid;
}

namespace {

std::uint64_t system_timestamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // Counts 100 ns units, splitting off whole seconds first so the nanosecond part stays small,
  // then adds a fixed offset to rebase the system clock's count.
  return static_cast<std::uint64_t>(seconds.count()) * 10'000'000u +
         static_cast<std::uint64_t>(nanos.count()) / 100u + 0x01B21DD213814000ull;
}

std::atomic<TimestampSource> timestamp_source{&system_timestamp};

}  // namespace

std::uint64_t Uuid::v6_timestamp_now() { return timestamp_source.load(std::memory_order_relaxed)(); }

ScopedTimestampSource::ScopedTimestampSource(TimestampSource source)
    : previous_(timestamp_source.exchange(source)) {}

ScopedTimestampSource::~ScopedTimestampSource() { timestamp_source.store(previous_); }

fmt::appender write_text(fmt::appender out, const Uuid& value) {
  auto text = value.chars();
  return std::copy(text.begin(), text.end(), out);
}

}  // namespace zodorov
