// 16-byte identifiers (RFC 9562): functions get random version-4 UUIDs, types and loaded modules
// time-ordered version-6 UUIDs. Text form: lower-case hexadecimal, dashed 8-4-4-4-12.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zodorov/src/utils/text.hpp"

namespace zodorov {

/// A 16-byte identifier. Ordered by its bytes, byte 0 first.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    // Two big-endian words order exactly like the 16 bytes, without a call to memcmp: identifiers
    // are the keys of the busiest maps.
    if
      consteval { return a.bytes <=> b.bytes; }
    else {
      if (auto order = a.word(0) <=> b.word(0); order != 0) return order;
      return a.word(8) <=> b.word(8);
    }
  }

  /// Bytes offset..offset+7 as a big-endian number.
  std::uint64_t word(std::size_t offset) const {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
    return value;
  }

  /// Lower-case dashed hexadecimal, as in 67e55044-10b1-426f-9247-bb680e5fe0c8.
  std::string to_string() const;
  /// The same text as a fixed-size array, for writers that must not allocate.
  std::array<char, 36> chars() const;
  /// Parses the dashed form (either case); nothing for any other text.
  static std::optional<Uuid> parse(std::string_view text);

  /// A random version-4 UUID.
  static Uuid new_v4();
  /// A version-6 UUID from a 60-bit timestamp (100 ns intervals since 1582-10-15), the low 14 bits
  /// of a clock sequence and a 6-byte node.
  static Uuid v6(std::uint64_t timestamp, std::uint16_t clock_sequence,
                 const std::array<std::uint8_t, 6>& node);
  /// The 14-bit clock sequence of a version-6 UUID.
  std::uint16_t v6_clock_sequence() const {
    return static_cast<std::uint16_t>((bytes[8] & 0x3F) << 8 | bytes[9]);
  }
  /// The current time of the timestamp source (the system clock unless a test replaced it) as a
  /// version-6 timestamp.
  static std::uint64_t v6_timestamp_now();
};

/// Where version-6 timestamps come from: the system clock, which an operator, NTP or a resumed
/// virtual machine may step back. Tests put a clock of their own in its place while a
/// `ScopedTimestampSource` lives; the source may be called from any thread.
using TimestampSource = std::uint64_t (*)();
class ScopedTimestampSource {
 public:
  explicit ScopedTimestampSource(TimestampSource source);
  ~ScopedTimestampSource();
  ScopedTimestampSource(const ScopedTimestampSource&) = delete;
  ScopedTimestampSource& operator=(const ScopedTimestampSource&) = delete;

 private:
  TimestampSource previous_;
};

/// Fills `out` with bytes from the system's random source.
void fill_random(void* out, std::size_t size);

}  // namespace zodorov

template <>
struct std::hash<zodorov::Uuid> {
  std::size_t operator()(const zodorov::Uuid& uuid) const noexcept {
    std::uint64_t low = 0, high = 0;
    for (int i = 0; i < 8; ++i) low = low << 8 | uuid.bytes[i];
    for (int i = 8; i < 16; ++i) high = high << 8 | uuid.bytes[i];
    return static_cast<std::size_t>(low ^ (high * 0x9E3779B97F4A7C15ull));
  }
};

ZV_DECLARE_TEXT(Uuid);  // lower-case dashed hexadecimal
