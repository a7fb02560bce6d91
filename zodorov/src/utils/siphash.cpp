/*
 * Implements keyed SipHash for two pairs of round counts. Bytes fed to write are grouped into
 * eight-byte little-endian blocks, and compress mixes each full block into the four state words.
 * An incomplete block waits in buffer_. finish works on copies of the state, so more bytes can be
 * fed afterwards.
 */
#include "zodorov/src/utils/siphash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zodorov {

namespace {

// Reads eight bytes as a little-endian word on any host; memcpy also allows an unaligned source.
std::uint64_t load_le64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

// Refers to four words, so the same round mixes either the members or the copies in finish.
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
  // This is the number of bytes already waiting. After writes of 5 and then 6 bytes it is 5: three
  // new bytes complete the block and three wait.
  std::size_t buffered = length_ % 8;
  length_ += size;
  if (buffered > 0) {
    const std::size_t take = std::min(8 - buffered, size);
    std::memcpy(buffer_ + buffered, bytes, take);
    bytes += take;
    size -= take;
    if (buffered + take < 8) return;
    compress(load_le64(buffer_));
  }
  for (; size >= 8; bytes += 8, size -= 8) compress(load_le64(bytes));
  if (size > 0) std::memcpy(buffer_, bytes, size);  // bytes may be null for an empty write
}

template <int C, int D>
void SipHasher<C, D>::write_u16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  write(bytes, sizeof bytes);
}

template <int C, int D>
void SipHasher<C, D>::write_u32(std::uint32_t value) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes, sizeof bytes);
}

template <int C, int D>
void SipHasher<C, D>::write_u64(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes, sizeof bytes);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  State state{v0, v1, v2, v3};
  std::uint8_t tail[8] = {};
  std::memcpy(tail, buffer_, length_ % 8);
  // The 0 to 7 leftover bytes are zero-padded and the low byte of the total length goes on top.
  // For 11 bytes fed, that is 3 tail bytes and a top byte of 11.
  const std::uint64_t last = load_le64(tail) | (static_cast<std::uint64_t>(length_ & 0xFF) << 56);
  v3 ^= last;
  for (int i = 0; i < C; ++i) state.round();
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) state.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// These instantiate the two pairs the header declares extern. Other round counts would fail to
// link.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace zodorov
