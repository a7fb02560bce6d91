#include "zodorov/src/types/encoding.hpp"

#include <gtest/gtest.h>

#include "zodorov/src/utils/borsh_testing.hpp"

namespace zodorov {
namespace {

using testing::decode_failure;
using testing::decoded;
using testing::expect_round_trip;
using testing::hex;
using testing::to_hex;

const Uuid kId = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
const char* const kIdHex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

TEST(TypeEncoding, EveryFormHasItsTagAndFields) {
  const Typeref ref{kId};
  const std::pair<AnyType, std::string> cases[] = {
      {PrimaryType{IType{32}}, "00 00 20 00 00 00"},
      {PrimaryType{FType::Fp64}, "00 01 03"},
      {PrimaryType{ExtType{kId, {1, 2}}},
       fmt::format("00 02 {} 02 00 00 00 01 00 00 00 02 00 00 00", kIdHex)},
      {PrimaryType{PtrType{}}, "00 03"},
      {PrimaryType{WildcardType{0x0102}}, "00 04 02 01"},
      {PrimaryType{VectorType{IType{32}, {VcSize::Kind::Fixed, 4}}}, "00 05 00 20 00 00 00 00 04 00"},
      {PrimaryType{VectorType{IType{32}, {VcSize::Kind::Scalable, 4}}}, "00 05 00 20 00 00 00 01 04 00"},
      {PrimaryType{VectorType{FType::PPCFp128, {VcSize::Kind::Fixed, 2}}}, "00 05 01 06 00 02 00"},
      {PrimaryType{VectorType{WildcardType{1}, {VcSize::Kind::Fixed, 2}}}, "00 05 04 01 00 00 02 00"},
      {PrimaryType{LabelType{}}, "00 06"},
      {ArrayType{ref, 0xFFFF}, fmt::format("01 {} ff ff", kIdHex)},
      {StructType{{ref, Typeref::wildcard(2)}, true},
       fmt::format("02 02 00 00 00 {} ff ff ff ff ff ff 8f ff bf ff ff ff ff ff 02 00 01", kIdHex)},
      {StructType{{}, false}, "02 00 00 00 00 00"},
  };
  for (const auto& [type, bytes] : cases) {
    EXPECT_EQ(to_hex(expect_round_trip(type)), bytes);
    auto back = decoded<AnyType>(hex(bytes));
    ASSERT_TRUE(back) << bytes;
    EXPECT_EQ(*back, type) << bytes;
  }
}

TEST(TypeEncoding, TagsOutsideTheirRangeAreRejected) {
  const std::pair<const char*, const char*> cases[] = {
      {"03", "Unexpected variant tag: 3"},                             // AnyType
      {"00 07", "Unexpected variant tag: 7"},                          // PrimaryType
      {"00 05 05", "Unexpected variant tag: 5"},                       // vector element
      {"00 05 00 20 00 00 00 02 04 00", "Unexpected variant tag: 2"},  // VcSize
      {"00 01 07", "Unexpected variant tag: 7"},                       // FType
      {"02 00 00 00 00 02", "Invalid bool representation: 2"},         // packed
      {"01 00 11 22", "Unexpected length of input"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(decode_failure<AnyType>(hex(bytes)), message) << bytes;
}

}  // namespace
}  // namespace zodorov
