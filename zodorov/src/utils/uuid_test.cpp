/*
 * Checks Uuid parsing and its text form, the version and variant bits of random identifiers, the
 * version-6 layout, and ordering by timestamp.
 */
#include "zodorov/src/utils/uuid.hpp"

#include <gtest/gtest.h>

namespace zodorov {
namespace {

TEST(Uuid, TextFormRoundTripsAndIsLowerCaseDashed) {
  auto uuid = Uuid::parse("67E55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // Rejected inputs: empty text, the 32 digits without dashes, a non-hex digit, and an underscore
  // in a dash position.
  for (const char* bad : {"", "67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0cg",
                          "67e55044-10b1-426f-9247_bb680e5fe0c8"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(Uuid, Version4HasItsVersionAndVariantBits) {
  Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  EXPECT_EQ(a.bytes[8] >> 6, 2);
}

TEST(Uuid, Version6LaysOutTimestampClockAndNode) {
  // Timestamp 0x1EC9414C232AB00 (a known RFC 9562 example), clock 0x33C8, node 9f6bdeced846.
  Uuid uuid = Uuid::v6(0x1EC9414C232AB00ull, 0x33C8, {0x9f, 0x6b, 0xde, 0xce, 0xd8, 0x46});
  EXPECT_EQ(uuid.to_string(), "1ec9414c-232a-6b00-b3c8-9f6bdeced846");
  EXPECT_EQ(uuid.v6_clock_sequence(), 0x33C8);
  // Only the low 14 bits of the clock sequence are used.
  EXPECT_EQ(Uuid::v6(0, 0xFFFF, {}).to_string(), "00000000-0000-6000-bfff-000000000000");
  EXPECT_EQ(Uuid::v6(0, 0xFFFF, {}).v6_clock_sequence(), 0x3FFF);
}

TEST(Uuid, LaterTimestampsSortLater) {
  std::array<std::uint8_t, 6> node{};
  // The earlier identifier has the larger clock sequence, so this shows that the timestamp decides
  // the order before the clock sequence does.
  EXPECT_LT(Uuid::v6(1000, 5, node), Uuid::v6(1001, 0, node));
  // Going from 0x0FFF to 0x1000 moves the change out of byte 6 and into bytes 0-5, and the
  // comparison must still order the two.
  EXPECT_LT(Uuid::v6(0x0FFF, 0, node), Uuid::v6(0x1000, 0, node));
}

}  // namespace
}  // namespace zodorov
