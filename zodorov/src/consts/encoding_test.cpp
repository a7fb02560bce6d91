/*
 * Fixes the byte layout of big integers and constants: a little-endian u32 byte count, then the
 * shortest two's complement, least significant byte first. Each integer case is checked in both
 * directions and also through CompactInt. So the compact form must write the same bytes as its
 * BigInt and read any accepted length back into the form built directly. Constants put a kind tag
 * byte ahead of their fields.
 */
#include "zodorov/src/consts/encoding.hpp"

#include <gtest/gtest.h>

#include "zodorov/src/utils/borsh_testing.hpp"

namespace zodorov {
namespace {

using testing::decode_failure;
using testing::decoded;
using testing::encoded;
using testing::expect_round_trip;
using testing::hex;
using testing::to_hex;

TEST(BigIntEncoding, ShortestTwosComplementLeastSignificantFirst) {
  // 128 needs a second byte, because 0x80 alone has the sign bit set and reads as -128. -128 fits
  // in one byte since its two's complement is exactly 0x80. For -129, 0x0081 negates to 0xff7f,
  // written 7f ff.
  const std::pair<BigInt, const char*> cases[] = {
      {0, "01 00 00 00 00"},
      {1, "01 00 00 00 01"},
      {-1, "01 00 00 00 ff"},
      {127, "01 00 00 00 7f"},
      {128, "02 00 00 00 80 00"},
      {-128, "01 00 00 00 80"},
      {-129, "02 00 00 00 7f ff"},
      {255, "02 00 00 00 ff 00"},
      {256, "02 00 00 00 00 01"},
      {-256, "02 00 00 00 00 ff"},
      {-32768, "02 00 00 00 00 80"},
      {BigInt(1) << 64, "09 00 00 00 00 00 00 00 00 00 00 00 01"},
      {-(BigInt(1) << 63), "08 00 00 00 00 00 00 00 00 00 00 80"},
      // The edges of what constants hold inline.
      {(BigInt(1) << 63) - 1, "08 00 00 00 ff ff ff ff ff ff ff 7f"},
      {BigInt(1) << 63, "09 00 00 00 00 00 00 00 00 00 00 80 00"},
      {(BigInt(1) << 64) - 1, "09 00 00 00 ff ff ff ff ff ff ff ff 00"},
      {-(BigInt(1) << 63) - 1, "09 00 00 00 ff ff ff ff ff ff ff 7f ff"},
  };
  // A nine-byte form decodes inline only when its last byte is 00 (an unsigned word such as 2^63).
  // -2^63 - 1 also takes nine bytes but is boxed.
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(to_hex(encoded(value)), bytes) << value;
    EXPECT_EQ(decoded<BigInt>(hex(bytes)), value) << bytes;
    // A constant's compact value is written exactly as the big integer it equals.
    EXPECT_EQ(to_hex(encoded(CompactInt(value))), bytes) << value;
    EXPECT_EQ(decoded<CompactInt>(hex(bytes)), CompactInt(value)) << bytes;
  }
}

// Readers accept forms padded with extra sign bytes, and a count of zero reads as 0.
TEST(BigIntEncoding, LongerFormsReadAsTheSameValue) {
  const std::pair<const char*, BigInt> cases[] = {
      {"00 00 00 00", 0},
      {"02 00 00 00 ff ff", -1},
      {"03 00 00 00 05 00 00", 5},
      {"03 00 00 00 00 00 00", 0},
      {"04 00 00 00 00 80 ff ff", -32768},
      {"09 00 00 00 05 00 00 00 00 00 00 00 00", 5},
      {"09 00 00 00 ff ff ff ff ff ff ff ff ff", -1},
      {"0a 00 00 00 ff ff ff ff ff ff ff ff 00 00", (BigInt(1) << 64) - 1},
      {"10 00 00 00 fe ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff", -2},
  };
  for (const auto& [bytes, value] : cases) {
    EXPECT_EQ(decoded<BigInt>(hex(bytes)), value) << bytes;
    // Read back in the inline form wherever it fits, so it equals the value built directly.
    EXPECT_EQ(decoded<CompactInt>(hex(bytes)), CompactInt(value)) << bytes;
  }
}

TEST(BigIntEncoding, ValuesAroundEveryPowerOfTwoRoundTrip) {
  // Covers 2^bits - 1, 2^bits and 2^bits + 1 for every bits up to 130, with their negatives. This
  // crosses each byte boundary and the 64-bit word boundary, and includes the exact negative
  // powers that need no extra sign byte.
  for (int bits = 0; bits <= 130; ++bits)
    for (int delta : {-1, 0, 1}) {
      BigInt value = 1;
      value <<= bits;
      value += delta;
      for (const BigInt& v : {value, BigInt(-value)}) {
        EXPECT_EQ(decoded<BigInt>(encoded(v)), v) << v;
        EXPECT_EQ(encoded(CompactInt(v)), encoded(v)) << v;
        // The decoded compact value is compared through to_bigint, so the value must come back
        // intact whichever form it lands in.
        auto back = decoded<CompactInt>(encoded(v));
        ASSERT_TRUE(back) << v;
        EXPECT_EQ(back->to_bigint(), v);
      }
    }
}

TEST(ConstEncoding, ConstantsCarryTheirKindTagAndFields) {
  const Uuid id = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  // In the Fp32 case, tag 01 is followed by the float kind byte, a one-byte count, 0f for 15, then
  // the scale 1 as eight little-endian bytes.
  const std::pair<AnyConst, std::string> cases[] = {
      // No range check: a width-8 constant may hold 300.
      {IConst{IType{8}, 300}, "00 08 00 00 00 02 00 00 00 2c 01"},
      {FConst{FType::Fp32, BigDecimal{15, 1}}, "01 02 01 00 00 00 0f 01 00 00 00 00 00 00 00"},
      {FConst{FType::Fp64, BigDecimal{-5, -3}}, "01 03 01 00 00 00 fb fd ff ff ff ff ff ff ff"},
      {FConst{FType::Fp64, BigDecimal{BigInt(1) << 64, 2}},
       "01 03 09 00 00 00 00 00 00 00 00 00 00 00 01 02 00 00 00 00 00 00 00"},
      {IConst{IType{128}, -(BigInt(1) << 64)}, "00 80 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 ff"},
      {FunctionPointer{InternalFunctionPointer{id}}, "02 00 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"},
      {FunctionPointer{ExternalFunctionPointer{id}}, "02 01 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"},
  };
  for (const auto& [value, bytes] : cases) EXPECT_EQ(to_hex(expect_round_trip(value)), bytes);

  auto back = decoded<AnyConst>(hex("01 02 01 00 00 00 0f 01 00 00 00 00 00 00 00"));
  ASSERT_TRUE(back);
  // Decoding rebuilds the exact digits and scale, not just some numerically equal pair.
  const auto& decimal = std::get<FConst>(*back).value;
  EXPECT_EQ(decimal.digits(), 15);
  EXPECT_EQ(decimal.scale(), 1);

  // An out-of-range tag fails with its own value at each level: the constant kind (03), inside
  // FunctionPointer (02 02), and the float kind byte (01 07).
  EXPECT_EQ(decode_failure<AnyConst>(hex("03")), "Unexpected variant tag: 3");
  EXPECT_EQ(decode_failure<AnyConst>(hex("02 02")), "Unexpected variant tag: 2");
  EXPECT_EQ(decode_failure<AnyConst>(hex("01 07")), "Unexpected variant tag: 7");
}

}  // namespace
}  // namespace zodorov
