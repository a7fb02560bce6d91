/*
 * Checks that each operand alternative and a label round-trip to fixed byte strings, and that a
 * bad tag or short input fails with the reader's message.
 */
#include "zodorov/src/modules/encoding.hpp"

#include <gtest/gtest.h>

#include "zodorov/src/utils/borsh_testing.hpp"

namespace zodorov {
namespace {

using testing::decode_failure;
using testing::expect_round_trip;
using testing::hex;
using testing::to_hex;

TEST(OperandEncoding, RegistersConstantsAndUndefinedValues) {
  const std::pair<Operand, const char*> cases[] = {
      {Name{5}, "00 05 00 00 00"},
      {AnyConst{IConst{IType{1}, 1}}, "01 00 01 00 00 00 01 00 00 00 01"},
      {Undef{Typeref::wildcard(0)}, "02 ff ff ff ff ff ff 8f ff bf ff ff ff ff ff 00 00"},
  };
  // Each case is encoded, decoded back and compared, and the encoded bytes must equal the expected
  // hex exactly.
  for (const auto& [operand, bytes] : cases) EXPECT_EQ(to_hex(expect_round_trip(operand)), bytes);
  EXPECT_EQ(to_hex(expect_round_trip(Label{0x01020304})), "04 03 02 01");
  // Operands have exactly three alternatives, tags 0 to 2, so a leading 3 is refused.
  EXPECT_EQ(decode_failure<Operand>(hex("03")), "Unexpected variant tag: 3");
  // A name is a u32, so the three bytes after its tag leave the input short.
  EXPECT_EQ(decode_failure<Operand>(hex("00 05 00 00")), "Unexpected length of input");
}

}  // namespace
}  // namespace zodorov
