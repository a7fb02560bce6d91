/*
 * Pins the binary forms of types and registries. Each `AnyType` case must encode to its exact hex
 * and decode back, and out-of-range tags or truncated input must fail with the decoder's message.
 * Registries must round trip with a rebuilt hash index, keep the last type of a repeated
 * identifier, and read back whole when written while another thread interns.
 */
#include "zodorov/src/types/encoding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zodorov/src/utils/borsh_testing.hpp"

namespace zodorov {
namespace {

using testing::decode_failure;
using testing::decoded;
using testing::expect_round_trip;
using testing::hex;
using testing::to_hex;

const Uuid kId = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
// The parsed UUID keeps its hex digits in order, so these are the 16 identifier bytes as they
// appear in an encoding.
const char* const kIdHex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

TEST(TypeEncoding, EveryFormHasItsTagAndFields) {
  const Typeref ref{kId};
  // Worked example: "00 00 20 00 00 00" is `AnyType` tag 0, `PrimaryType` tag 0 (`IType`), then 32
  // as a little-endian u32. 0x0102 is written as "02 01", and a struct is its tag, a u32 member
  // count, the members and the packed byte.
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
    // Both directions are checked, so a change on either the writing or the reading side fails
    // here.
    EXPECT_EQ(to_hex(expect_round_trip(type)), bytes);
    auto back = decoded<AnyType>(hex(bytes));
    ASSERT_TRUE(back) << bytes;
    EXPECT_EQ(*back, type) << bytes;
  }
}

TEST(TypeEncoding, TagsOutsideTheirRangeAreRejected) {
  // Each tag is one past its type's last alternative: 3 for `AnyType`, 7 for `PrimaryType` and
  // `FType`, 5 for a vector element (a vector cannot hold a vector), 2 for `VcSize`. The last case
  // cuts an identifier short.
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

// Copying into a `TypeMap` lets two registries be compared with == by their entries alone.
TypeMap entries_of(const TypeRegistry& registry) {
  TypeMap entries;
  registry.for_each([&](const Typeref& ref, const AnyType& type) { entries.emplace(ref, type); });
  return entries;
}

using Registry = std::unique_ptr<TypeRegistry>;

TEST(RegistryEncoding, EmptyAndOneEntryRegistries) {
  TypeRegistry empty;
  // With no entries `for_each` never calls back, so `encode` writes the zero count itself.
  EXPECT_EQ(to_hex(testing::encoded(empty)), "00 00 00 00 00 00 00 00");
  auto none = decoded<Registry>(hex("00 00 00 00 00 00 00 00"));
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->len(), 0u);

  TypeRegistry one;
  Typeref i32 = one.search_or_insert(PrimaryType{IType{32}});
  // The identifier is issued when the type is interned, so the expected bytes are built from it.
  std::string id_hex = to_hex(i32.id.bytes);
  EXPECT_EQ(to_hex(testing::encoded(one)), "01 00 00 00 00 00 00 00 " + id_hex + " 00 00 20 00 00 00");
}

TEST(RegistryEncoding, EntriesRoundTripAndTheReadRegistryInternsAsBefore) {
  TypeRegistry registry;
  Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  Typeref array = registry.search_or_insert(ArrayType{i32, 4});
  Typeref pair = registry.search_or_insert(StructType{{i32, array, Typeref::wildcard(0)}, false});
  registry.search_or_insert(PrimaryType{VectorType{FType::Fp32, {VcSize::Kind::Scalable, 2}}});

  auto back = decoded<Registry>(testing::encoded(registry));
  ASSERT_TRUE(back) << text_of(back.error());
  EXPECT_EQ(entries_of(**back), entries_of(registry));
  // The hash index is rebuilt: equal types are found again rather than issued anew.
  EXPECT_EQ((*back)->search_or_insert(StructType{{i32, array, Typeref::wildcard(0)}, false}), pair);
  // The search finds the stored identifier instead of issuing a new one, which shows
  // `from_entries` rebuilt the hash index.
  EXPECT_EQ((*back)->search_or_insert(PrimaryType{IType{32}}), i32);
  // Four entries as before: neither search added a type.
  EXPECT_EQ((*back)->len(), 4u);
}

TEST(RegistryEncoding, StoredOrderIsNotTrustedAndARepeatedIdentifierKeepsTheLastType) {
  const std::string a = "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  const std::string b = "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  auto back = decoded<Registry>(
      hex("03 00 00 00 00 00 00 00 " + b + " 00 03 " + a + " 00 00 08 00 00 00 " + b + " 00 06"));
  ASSERT_TRUE(back) << text_of(back.error());
  Typeref ref_a{*Uuid::parse("01000000-0000-0000-0000-000000000000")};
  Typeref ref_b{*Uuid::parse("02000000-0000-0000-0000-000000000000")};
  EXPECT_EQ(entries_of(**back), (TypeMap{{ref_a, PrimaryType{IType{8}}}, {ref_b, PrimaryType{LabelType{}}}}));
}

TEST(RegistryEncoding, MalformedRegistriesAreRejected) {
  const std::string id = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
  const std::pair<std::string, const char*> cases[] = {
      {"01 00 00 00 00 00 00 00 " + id + " 03", "Unexpected variant tag: 3"},
      {"ff ff ff ff ff ff ff ff " + id + " 00 03", "Unexpected length of input"},
      {"01 00 00 00", "Unexpected length of input"},
  };
  for (const auto& [bytes, message] : cases)
    EXPECT_EQ(decode_failure<Registry>(hex(bytes)), message) << bytes;
}

// The count and the entries are written under one hold of the registry's lock: while another thread
// keeps interning, every written registry still reads back whole, count and entries agreeing.
TEST(RegistryEncoding, WritingWhileAnotherThreadInternsStaysConsistent) {
  TypeRegistry registry;
  std::atomic<bool> done = false;
  // Joined on every way out of the test, a failed assertion included.
  std::jthread interning([&](std::stop_token stop) {
    // Each width gives a distinct `IType`, so every call adds an entry until stopped or done.
    for (std::uint32_t bits = 1; bits <= 50000 && !stop.stop_requested(); ++bits)
      registry.search_or_insert(PrimaryType{IType{bits}});
    done = true;
  });
  while (registry.len() < 100) std::this_thread::yield();
  std::size_t first = 0, last = 0;
  // At least two rounds run, and rounds continue until the interning thread finishes, so `first`
  // and `last` come from different moments.
  for (int round = 0; !done || round < 2; ++round) {
    auto bytes = testing::encoded(registry);
    SpanReader reader(bytes);
    auto back = decode<Registry>(reader);
    ASSERT_TRUE(back) << text_of(back.error());
    // Reading must end exactly at the last byte: a count that disagreed with the written entries
    // would leave bytes over or run short.
    ASSERT_EQ(reader.position(), bytes.size());
    (round == 0 ? first : last) = (*back)->len();
  }
  EXPECT_LT(first, last) << "the registry did not grow while it was written";
}

}  // namespace
}  // namespace zodorov
