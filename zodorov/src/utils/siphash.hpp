// SipHash (Aumasson and Bernstein), the keyed 64-bit hash. The type registry hashes type structure
// with SipHash-1-3 under an all-zero key; the round counts are parameters so that the implementation
// can be checked against the published SipHash-2-4 vectors as well.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zodorov {

template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

  /// Feeds bytes; splitting the input across calls does not change the result.
  void write(const void* data, std::size_t size);
  void write_u8(std::uint8_t value) { write(&value, 1); }
  /// Little-endian, so the hash is the same on every host.
  void write_u16(std::uint16_t value);
  void write_u32(std::uint32_t value);
  void write_u64(std::uint64_t value);

  /// The hash of everything fed so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint8_t buffer_[8] = {};  // the bytes of the current incomplete block
  std::size_t length_ = 0;       // bytes fed in total
};

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

using SipHasher13 = SipHasher<1, 3>;

}  // namespace zodorov
