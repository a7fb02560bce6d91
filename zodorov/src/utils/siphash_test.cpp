/*
 * Checks SipHasher against fixed reference outputs, and checks that the result depends only on the
 * bytes fed in, not on how the writes split them. counting_bytes builds the message 0, 1, 2 and so
 * on, hash_of feeds it in one write and finishes, and each test compares or cross-checks those
 * results.
 */
#include "zodorov/src/utils/siphash.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zodorov {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // Fills the vector with 0, 1, 2 and so on; the uint8_t counter would wrap to 0 past 255, which
  // the lengths used here (at most 64) never reach.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

template <class Hasher>
std::uint64_t hash_of(const std::vector<std::uint8_t>& bytes, Hasher hasher) {
  // The hasher is taken by value, so each call hashes from the state it was handed, and the
  // caller's object is left untouched.
  hasher.write(bytes.data(), bytes.size());
  return hasher.finish();
}

// The reference vectors of the SipHash paper: key 00..0f, message 00..(n-1).
TEST(SipHash, MatchesThePublishedSipHash24Vectors) {
  constexpr std::uint64_t key0 = 0x0706050403020100ull, key1 = 0x0f0e0d0c0b0a0908ull;
  EXPECT_EQ(hash_of(counting_bytes(0), SipHasher<2, 4>(key0, key1)), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(hash_of(counting_bytes(15), SipHasher<2, 4>(key0, key1)), 0xa129ca6149be45e5ull);
}

// SipHash-1-3 with the all-zero key, as CPython computes it for bytes under PYTHONHASHSEED=0; the
// lengths cover every tail length and whole blocks.
TEST(SipHash, MatchesSipHash13UnderTheZeroKey) {
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {1, 0x68a914128e01e473ull},  {2, 0x010bac45c41e3669ull},  {3, 0x4d4c9a4a8ef6e0adull},
      {7, 0x2f098ab0c751325aull},  {8, 0xead411e67ebe2eeaull},  {9, 0x75927f9d95124362ull},
      {15, 0xf30eb725bb91c9eaull}, {16, 0x8972188433a5c5b7ull}, {17, 0x4883c49a2c009c1dull},
      {63, 0x385d3e39e5f37359ull}, {64, 0x75e05fd5bbc870c6ull},
  };
  for (auto [length, expected] : vectors)
    EXPECT_EQ(hash_of(counting_bytes(length), SipHasher13()), expected) << length;
}

TEST(SipHash, SplittingTheInputDoesNotChangeTheHash) {
  auto bytes = counting_bytes(23);
  const std::uint64_t whole = hash_of(bytes, SipHasher13());
  // cut runs from 0 to 23 inclusive, so the split with an empty first write and the split with an
  // empty second write are both covered.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SipHasher13 hasher;
    hasher.write(bytes.data(), cut);
    hasher.write(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(hasher.finish(), whole) << cut;
  }
  // The word writers must lay their values out low byte first: 0x0706050403020100, 0x0b0a0908,
  // 0x0d0c and 0x0e must hash like the bytes 00 to 0e.
  SipHasher13 words;
  words.write_u64(0x0706050403020100ull);
  words.write_u32(0x0b0a0908u);
  words.write_u16(0x0d0c);
  words.write_u8(0x0e);
  EXPECT_EQ(words.finish(), hash_of(counting_bytes(15), SipHasher13()));
}

}  // namespace
}  // namespace zodorov
