// The values that constants hold, sized for a module of millions of operands. Nearly every integer
// constant and nearly every decimal's digits fit in a machine word, so they are held inline and only
// the rare wider value is boxed on the heap. Both types keep value semantics: a copy is a deep copy,
// equality compares values, and nothing is ever reduced to a width.
//
// Both are byte-aligned (their words are stored as bytes and read with memcpy, which compiles to a
// plain load), so they add no padding to the records that embed them: an integer constant is its
// 4-byte width and these 9 bytes, and an operand stays at 20 bytes (operand.hpp).
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "zodorov/src/consts/bigdecimal.hpp"

namespace zodorov {

namespace detail {
/// The built-in integer types that a machine word holds (bool is not a number here).
template <class T>
concept WordInteger = std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 8;
}  // namespace detail

/// A signed integer of any size: inline from -2^63 up to 2^64 - 1 (every signed and unsigned 64-bit
/// value), boxed beyond. Converts implicitly from built-in integers and from `BigInt`.
class CompactInt {
 public:
  CompactInt() noexcept = default;
  template <detail::WordInteger T>
  CompactInt(T n) noexcept {
    if constexpr (std::is_signed_v<T>)
      set_word(Kind::Signed, static_cast<std::uint64_t>(static_cast<std::int64_t>(n)));
    else
      set_word(n > static_cast<std::uint64_t>(INT64_MAX) ? Kind::Unsigned : Kind::Signed, n);
  }
  CompactInt(const BigInt& value);
  CompactInt(BigInt&& value);
  CompactInt(const CompactInt& other) : kind_(other.kind_), word_(other.word_) {
    if (kind_ == Kind::Boxed) copy_box();
  }
  CompactInt(CompactInt&& other) noexcept
      : kind_(std::exchange(other.kind_, Kind::Signed)), word_(other.word_) {
    other.word_ = {};
  }
  CompactInt& operator=(CompactInt other) noexcept {
    swap(*this, other);
    return *this;
  }
  ~CompactInt() {
    if (kind_ == Kind::Boxed) free_box();
  }

  friend void swap(CompactInt& a, CompactInt& b) noexcept {
    std::swap(a.kind_, b.kind_);
    std::swap(a.word_, b.word_);
  }

  /// The value as an arbitrary-precision integer.
  BigInt to_bigint() const;
  /// The value if `T` can hold it exactly.
  template <detail::WordInteger T>
  std::optional<T> to() const {
    switch (kind_) {
      case Kind::Signed:
        if (const auto value = static_cast<std::int64_t>(word()); std::in_range<T>(value))
          return static_cast<T>(value);
        break;
      case Kind::Unsigned:
        if (std::in_range<T>(word())) return static_cast<T>(word());
        break;
      case Kind::Boxed:
        break;
    }
    return std::nullopt;
  }
  /// The boxed value, or null when the value is held inline (and so fits in 64 bits).
  const BigInt* boxed() const noexcept { return kind_ == Kind::Boxed ? box() : nullptr; }
  /// -1, 0 or 1.
  int sign() const;

  friend bool operator==(const CompactInt& a, const CompactInt& b);
  friend std::strong_ordering operator<=>(const CompactInt& a, const CompactInt& b);

 private:
  // Canonical: a value is boxed only when no inline kind can hold it, so kinds compare first.
  enum class Kind : std::uint8_t {
    Signed,    // the word is an int64
    Unsigned,  // the word is a uint64 above INT64_MAX
    Boxed,     // the word is an owning BigInt*
  };
  Kind kind_ = Kind::Signed;
  std::array<std::byte, 8> word_{};

  std::uint64_t word() const noexcept {
    std::uint64_t value;
    std::memcpy(&value, word_.data(), sizeof value);
    return value;
  }
  void set_word(Kind kind, std::uint64_t value) noexcept {
    kind_ = kind;
    std::memcpy(word_.data(), &value, sizeof value);
  }
  BigInt* box() const noexcept {
    BigInt* pointer;
    std::memcpy(&pointer, word_.data(), sizeof pointer);
    return pointer;
  }
  void set_box(BigInt* pointer) noexcept {
    kind_ = Kind::Boxed;
    std::memcpy(word_.data(), &pointer, sizeof pointer);
  }
  // Takes the inline form when the value has one; false when it must be boxed.
  bool try_inline(const BigInt& value) noexcept;
  // Out of line: only wide values take these paths, and they keep the inline ones small.
  void copy_box();  // replaces the box shared with the copied value by a box of its own
  void free_box() noexcept;
};

static_assert(sizeof(CompactInt) == 9 && alignof(CompactInt) == 1);

/// An arbitrary-precision decimal, digits × 10^-scale, whose digits are a `CompactInt`: inline while
/// they fit in 64 bits. Converts implicitly from `BigDecimal`; equality is numeric (1.5 equals 1.50).
class CompactDecimal {
 public:
  CompactDecimal() noexcept = default;
  CompactDecimal(CompactInt digits, std::int64_t scale) noexcept : digits_(std::move(digits)) {
    std::memcpy(scale_.data(), &scale, sizeof scale);
  }
  CompactDecimal(const BigDecimal& value) : CompactDecimal(value.digits, value.scale) {}
  CompactDecimal(BigDecimal&& value) : CompactDecimal(std::move(value.digits), value.scale) {}

  const CompactInt& digits() const noexcept { return digits_; }
  std::int64_t scale() const noexcept {
    std::int64_t value;
    std::memcpy(&value, scale_.data(), sizeof value);
    return value;
  }
  BigDecimal to_bigdecimal() const { return BigDecimal{digits_.to_bigint(), scale()}; }

  friend bool operator==(const CompactDecimal& a, const CompactDecimal& b);

 private:
  CompactInt digits_;
  std::array<std::byte, 8> scale_{};
};

static_assert(sizeof(CompactDecimal) == 17 && alignof(CompactDecimal) == 1);

}  // namespace zodorov

ZV_DECLARE_TEXT(CompactInt);      // -7, 18446744073709551615
ZV_DECLARE_TEXT(CompactDecimal);  // as BigDecimal
