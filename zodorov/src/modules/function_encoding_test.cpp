/*
 * Checks the byte forms of terminators, functions, external functions and modules against literal
 * hex strings, and checks that each written value reads back equal. Malformed or truncated input
 * must fail with the decoder's exact message. The tests also check the reading rules of the
 * generic map and set forms: blocks and functions come back sorted by key with the last duplicate
 * kept, and wildcard sets come back sorted with repeats dropped. function_bytes and block_bytes
 * build raw function input around a chosen block map, so one field at a time can be varied or
 * broken.
 */
#include "zodorov/src/modules/function_encoding.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "zodorov/src/types/encoding.hpp"
#include "zodorov/src/utils/borsh_testing.hpp"

namespace zodorov {
namespace {

using namespace testing;  // the encoding test helpers

const Uuid kF = *Uuid::parse("0f0f0f0f-0000-4000-8000-000000000001");
const Uuid kG = *Uuid::parse("0a0a0a0a-0000-4000-8000-000000000002");
const Typeref kTy{*Uuid::parse("00112233-4455-6677-8899-aabbccddeeff")};
// These strings are spliced into expected output and compared with written bytes, so they must
// match how the constants above are encoded.
const std::string kFHex = "0f 0f 0f 0f 00 00 40 00 80 00 00 00 00 00 00 01";
const std::string kGHex = "0a 0a 0a 0a 00 00 40 00 80 00 00 00 00 00 00 02";
const std::string kTyHex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

TEST(TerminatorEncoding, EveryTerminatorHasItsTagAndFields) {
  // The first byte is the tag in Branch, Jump, Ret, Trap order; a Ret with no value is its tag
  // followed by the absent option byte.
  const std::pair<ZvTerminator, std::string> cases[] = {
      {Branch{Name{4}, Label{1}, Label{2}}, "00 00 04 00 00 00 01 00 00 00 02 00 00 00"},
      {Branch{Undef{kTy}, Label{1}, Label{2}}, fmt::format("00 02 {} 01 00 00 00 02 00 00 00", kTyHex)},
      {Jump{Label{3}}, "01 03 00 00 00"},
      {Ret{Operand{Name{0}}}, "02 01 00 00 00 00 00"},
      {Ret{std::nullopt}, "02 00"},
      {Trap{}, "03"},
  };
  for (const auto& [terminator, bytes] : cases) EXPECT_EQ(to_hex(expect_round_trip(terminator)), bytes);

  // Tag 4 is one past Trap, the 02 is an invalid option byte for Ret's value, and the last case is
  // the first Branch cut one byte short of its false label.
  const std::pair<const char*, const char*> malformed[] = {
      {"04", "Unexpected variant tag: 4"},
      {"02 02", "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {"00 00 04 00 00 00 01 00 00 00 02 00 00", "Unexpected length of input"},
  };
  for (const auto& [bytes, message] : malformed) EXPECT_EQ(decode_failure<ZvTerminator>(hex(bytes)), message);
}

TEST(FunctionEncoding, FieldsInOrderWithTheirOptionBytes) {
  Function function;
  function.uuid = kF;
  function.name = "f";
  function.params = {{Name{0}, kTy}};
  function.return_type = kTy;
  function.body[Label{0}] = BasicBlock{Label{0}, {INeg{Name{1}, kTy, Name{0}}}, Ret{Operand{Name{1}}}};
  function.visibility = Visibility::Hidden;
  function.cconv = CallingConvention::Kind::C;
  function.wildcard_types = {1};
  function.is_meta = true;
  EXPECT_EQ(to_hex(expect_round_trip(function)),
            fmt::format("{} 01 01 00 00 00 66 "                 // uuid, name
                        "01 00 00 00 00 00 00 00 {} 01 {} "     // params, return type
                        "01 00 00 00 00 00 00 00 00 00 00 00 "  // body: one block, key 0, label 0
                        "01 00 00 00 07 01 00 00 00 {} 00 00 00 00 00 02 01 00 01 00 00 00 "
                        "01 01 01 00 01 00 00 00 01 00 01 00",  // visibility, cconv C, wildcards, meta, id
                        kFHex, kTyHex, kTyHex, kTyHex));

  // No calling convention is one absent option byte; an external function always carries one.
  Function bare;
  bare.uuid = kF;
  bare.reserved_id = kG;
  // The absent name, return type, visibility and cconv take one byte each, and the empty params,
  // body and wildcard set take a four-byte zero count each. is_meta is one zero byte, which
  // accounts for the 17 zeros; only the reserved id is present.
  EXPECT_EQ(to_hex(expect_round_trip(bare)),
            fmt::format("{} 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 {}", kFHex, kGHex));
  EXPECT_EQ(
      to_hex(expect_round_trip(ExternalFunction{kG, "g", CallingConvention::Kind::C, {kTy}, std::nullopt})),
      fmt::format("{} 01 00 00 00 67 00 01 00 00 00 {} 00", kGHex, kTyHex));
}

// A function with no name, parameters or return type around the given block map bytes; `tail` is
// visibility, cconv, the wildcard set, is_meta and reserved_id.
std::vector<std::uint8_t> function_bytes(std::string_view blocks,
                                         std::string_view tail = "00 00 00 00 00 00 00 00") {
  // The six zero bytes after the uuid are the absent name, the zero parameter count and the absent
  // return type.
  return hex(fmt::format("{} 00 00 00 00 00 00 {} {}", kFHex, blocks, tail));
}
// A block stored under `key` that holds `label` and jumps to `target`.
std::string block_bytes(std::uint8_t key, std::uint8_t label, std::uint8_t target) {
  // Key and label are four-byte values, followed by an empty instruction count and the Jump tag 1
  // with its target, 17 bytes per block; only the low byte of each is set, so arguments stay below
  // 256.
  return fmt::format("{:02x} 00 00 00 {:02x} 00 00 00 00 00 00 00 01 {:02x} 00 00 00", key, label, target);
}

TEST(FunctionEncoding, BlockMapsAreSortedKeepingTheLastOfEqualKeys) {
  // Keys 2, 0 and 1 are written in that order; reading must return them sorted.
  auto reordered = decoded<Function>(function_bytes(fmt::format(
      "03 00 00 00 {} {} {}", block_bytes(2, 2, 20), block_bytes(0, 0, 0), block_bytes(1, 1, 10))));
  ASSERT_TRUE(reordered);
  std::vector<std::uint32_t> keys;
  for (const auto& [label, block] : reordered->body) keys.push_back(label.value);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 1, 2}));

  // Key 5 twice: the later block stays. The key is never compared with the label the block holds.
  auto repeated = decoded<Function>(
      function_bytes(fmt::format("02 00 00 00 {} {}", block_bytes(5, 5, 1), block_bytes(5, 7, 2))));
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->body.size(), 1u);
  const BasicBlock& kept = repeated->body.at(Label{5});
  EXPECT_EQ(kept.label, Label{7});
  // Target 2 shows that the second of the two blocks stored under key 5 is the one kept.
  EXPECT_EQ(std::get<Jump>(kept.terminator).target, Label{2});

  // The tail holds absent visibility and cconv, then three 16-bit wildcards 1, 3 and 1; the
  // repeated 1 is dropped, leaving {1, 3}.
  auto wildcards =
      decoded<Function>(function_bytes("00 00 00 00", "00 00 03 00 00 00 01 00 03 00 01 00 00 00"));
  ASSERT_TRUE(wildcards);
  EXPECT_EQ(wildcards->wildcard_types, (std::set<std::uint16_t>{1, 3}));
}

TEST(FunctionEncoding, MalformedFunctionsFailWithTheirMessage) {
  // Each case breaks one field: the name's option byte, two invalid UTF-8 names, visibility Some
  // with tag 3, cconv tag 15, is_meta 2, and a reserved-id option byte 2. Inside a one-block body,
  // the cases break an instruction opcode (37) and a terminator tag (4). The last case announces a
  // block count the input cannot hold.
  const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
      {hex(kFHex + " 02"), "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {hex(kFHex + " 01 02 00 00 00 c3 28"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {hex(kFHex + " 01 02 00 00 00 61 c3"), "incomplete utf-8 byte sequence from index 1"},
      {function_bytes("00 00 00 00", "01 03"), "Unexpected variant tag: 3"},  // visibility
      {function_bytes("00 00 00 00", "00 01 0f"), "Unexpected variant tag: 15"},
      {function_bytes("00 00 00 00", "00 00 00 00 00 00 02"), "Invalid bool representation: 2"},
      {function_bytes("00 00 00 00", "00 00 00 00 00 00 00 02"),
       "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {function_bytes("01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 25"), "Unexpected variant tag: 37"},
      {function_bytes("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04"), "Unexpected variant tag: 4"},
      {function_bytes("00 00 00 10 00 00 00 00"), "Unexpected length of input"},  // 2^28 blocks announced
  };
  for (const auto& [bytes, message] : cases)
    EXPECT_EQ(decode_failure<Function>(bytes), message) << to_hex(bytes);
  // An external function's cconv has no option byte, so the 0f right after the name "g" is read as
  // the tag.
  EXPECT_EQ(decode_failure<ExternalFunction>(hex(kGHex + " 01 00 00 00 67 0f")),
            "Unexpected variant tag: 15");
}

// One module that exercises wildcard parameters, an immediate constant, an invoke of an external
// function through a numbered calling convention, a meta instruction and three terminator kinds.
// It also has a second function with a set visibility and cconv, and an external function stored
// under the same key as that function.
Module sample_module() {
  Module module;
  auto f = std::make_shared<Function>();
  f->uuid = kF;
  f->name = "main";
  f->params = {{Name{0}, kTy}, {Name{1}, Typeref::wildcard(0)}};
  f->body[Label{0}] = BasicBlock{Label{0},
                                 {IAdd{Name{2}, kTy, Name{0}, AnyConst{IConst{IType{32}, -5}}},
                                  Invoke{AnyConst{FunctionPointer{ExternalFunctionPointer{kG}}},
                                         {Name{2}},
                                         std::nullopt,
                                         std::nullopt,
                                         CallingConvention::numbered(7)}},
                                 Branch{Name{2}, Label{1}, Label{2}}};
  f->body[Label{1}] = BasicBlock{Label{1}, {}, Ret{Operand{Undef{kTy}}}};
  f->body[Label{2}] = BasicBlock{Label{2}, {MetaAssume{Name{2}}}, Trap{}};
  f->wildcard_types = {0};
  f->is_meta = true;
  auto g = std::make_shared<Function>();
  g->uuid = kG;
  g->cconv = CallingConvention::Kind::FastC;
  g->visibility = Visibility::Protected;
  g->body[Label{0}] = BasicBlock{Label{0}, {}, Ret{std::nullopt}};
  module.functions = {{kF, f}, {kG, g}};
  module.external_functions[kG] = ExternalFunction{kG, "puts", CallingConvention::Kind::C, {kTy}, kTy};
  return module;
}

TEST(ModuleEncoding, RoundTripsIntoNewUnsharedFunctions) {
  // An empty module is two four-byte zero counts: no functions, then no external functions.
  EXPECT_EQ(to_hex(encoded(Module{})), "00 00 00 00 00 00 00 00");

  const Module module = sample_module();
  VectorWriter writer;
  ASSERT_TRUE(module.serialize(writer));
  auto bytes = writer.take();
  auto back = decoded<Module>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, module);
  // Reading makes new holders: each is referenced only by the decoded map and is never one of the
  // originals.
  for (const auto& [uuid, function] : back->functions) {
    EXPECT_EQ(function.use_count(), 1);
    EXPECT_NE(function, module.functions.at(uuid));
  }
  // Writing the decoded module again must give the very same bytes.
  EXPECT_EQ(to_hex(encoded(*back)), to_hex(bytes));

  // Input that ends anywhere inside the module fails as a whole.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    // Every strict prefix, the empty one included, must fail with the length error rather than
    // yield a partial module.
    SpanReader reader(std::span<const std::uint8_t>(bytes).first(size));
    auto partial = Module::deserialize_reader(reader);
    ASSERT_FALSE(partial) << size;
    EXPECT_EQ(text_of(partial.error()), "Unexpected length of input") << size;
  }
}

TEST(ModuleEncoding, AModuleAndItsRegistryFollowEachOtherInOneStream) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  Module module;
  module.external_functions[kG] = ExternalFunction{kG, "abs", CallingConvention::Kind::C, {i32}, i32};
  VectorWriter writer;
  ASSERT_TRUE(module.serialize(writer));
  // The registry is appended directly after the module, so reading the module must stop exactly at
  // its last byte.
  ASSERT_TRUE(encode(writer, registry));
  const auto bytes = writer.take();

  SpanReader reader(bytes);
  auto module_back = Module::deserialize_reader(reader);
  ASSERT_TRUE(module_back);
  EXPECT_EQ(*module_back, module);
  auto registry_back = decode<std::unique_ptr<TypeRegistry>>(reader);
  ASSERT_TRUE(registry_back);
  // The two decoders together consume the whole stream, with nothing left over.
  EXPECT_EQ(reader.position(), bytes.size());
  auto type = (*registry_back)->get(i32);
  ASSERT_TRUE(type);
  EXPECT_EQ(**type, AnyType{PrimaryType{IType{32}}});
}

TEST(ModuleEncoding, FunctionsAreReadUnderTheirStoredKeysInKeyOrder) {
  // kG's function stored first under the key kF, then an empty function stored under the key kG.
  Function g;
  g.uuid = kG;
  // Both entries hold g's bytes, whose uuid is kG; the trailing zero count is the empty
  // external-function map.
  auto bytes = hex(fmt::format("02 00 00 00 {} {} {} {} 00 00 00 00", kFHex, to_hex(encoded(g)), kGHex,
                               to_hex(encoded(g))));
  auto module = decoded<Module>(bytes);
  ASSERT_TRUE(module);
  ASSERT_EQ(module->functions.size(), 2u);
  // The map orders kG before kF, so the key written second comes back first.
  EXPECT_EQ(module->functions.begin()->first, kG);
  // The entry under kF holds a function whose uuid is kG: keys are never checked against the
  // contents.
  EXPECT_EQ(module->functions.at(kF)->uuid, kG);
}

TEST(ModuleEncoding, WritingAnEmptyFunctionHolderIsAProgramError) {
  Module module;
  // A null holder makes serialize throw instead of returning an error.
  module.functions[kF] = nullptr;
  VectorWriter writer;
  EXPECT_THROW((void)module.serialize(writer), std::logic_error);
}

}  // namespace
}  // namespace zodorov
