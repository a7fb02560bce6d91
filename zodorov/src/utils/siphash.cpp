#include "zodorov/src/utils/siphash.hpp"

#include <bit>

namespace zodorov {

namespace {

struct State {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ull),
      v1_(key1 ^ 0x646f72616e646f6dull),
      v2_(key0 ^ 0x6c7967656e657261ull),
      v3_(key1 ^ 0x7465646279746573ull) {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t block) {
  v3_ ^= block;
  State state{v0_, v1_, v2_, v3_};
  for (int i = 0; i < C; ++i) state.round();
  v0_ ^= block;
}

template <int C, int D>
void SipHasher<C, D>::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    tail_ |= std::uint64_t{bytes[i]} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

template <int C, int D>
void SipHasher<C, D>::write_u16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  write(bytes, sizeof bytes);
}

template <int C, int D>
void SipHasher<C, D>::write_u32(std::uint32_t value) {
  write_u16(static_cast<std::uint16_t>(value));
  write_u16(static_cast<std::uint16_t>(value >> 16));
}

template <int C, int D>
void SipHasher<C, D>::write_u64(std::uint64_t value) {
  write_u32(static_cast<std::uint32_t>(value));
  write_u32(static_cast<std::uint32_t>(value >> 32));
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  State state{v0, v1, v2, v3};
  const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_ & 0xFF) << 56);
  v3 ^= last;
  for (int i = 0; i < C; ++i) state.round();
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) state.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace zodorov
