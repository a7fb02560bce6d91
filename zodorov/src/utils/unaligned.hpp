// A number held as its bytes, with alignment 1. Records that sit inline in every instruction (an
// integer constant's width beside its 9-byte value) would otherwise be padded to the number's
// alignment, and a module holds millions of them. It converts implicitly to and from the number, so
// code reads and writes it as one; the encoding, hashing and text forms treat it as the number.
#pragma once

#include <fmt/format.h>

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace zodorov {

/// A `T` stored in `sizeof(T)` bytes of alignment 1.
template <std::integral T>
class Unaligned {
 public:
  using value_type = T;

  constexpr Unaligned() noexcept = default;
  constexpr Unaligned(T value) noexcept : bytes_(std::bit_cast<Bytes>(value)) {}
  // A byte copy compiles to one plain load: unaligned reads cost nothing extra on the hosts we run on.
  constexpr operator T() const noexcept { return std::bit_cast<T>(bytes_); }

 private:
  using Bytes = std::array<std::byte, sizeof(T)>;
  Bytes bytes_{};
};

}  // namespace zodorov

template <class T>
struct fmt::formatter<zodorov::Unaligned<T>> : fmt::formatter<T> {
  auto format(zodorov::Unaligned<T> value, fmt::format_context& ctx) const {
    return fmt::formatter<T>::format(value, ctx);
  }
};

static_assert(sizeof(zodorov::Unaligned<std::uint32_t>) == 4 &&
              alignof(zodorov::Unaligned<std::uint32_t>) == 1);
static_assert(std::uint32_t{zodorov::Unaligned<std::uint32_t>{0xDEADBEEF}} == 0xDEADBEEF);
