/*
 * Tests the instruction encoding from three sides, starting with a generated sample of every
 * opcode with every field filled, round-tripped and cut short at each length. Hand-written byte
 * strings pin the field order of chosen records, calling conventions and keyword enumerations.
 * Malformed inputs must fail with their exact messages. Sampler builds values by recursing over a
 * type's structure, with pick steering optionals, sequence lengths, signs and booleans. A
 * per-variant turn counter cycles through each variant's alternatives across calls, so repeated
 * runs cover every alternative.
 */
#include "zodorov/src/modules/instructions/encoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <typeindex>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/utils/borsh_testing.hpp"

namespace zodorov {
namespace {

using namespace testing;  // the encoding test helpers

// Builds a value of any type that instructions hold, every field filled from a counter so that no
// two fields are alike. `pick` decides whether optionals are present and how long sequences are; each
// variant type takes its alternatives in turn.
struct Sampler {
  // pick % 2 sets booleans, the sign of big integers and numbered versus named conventions; pick %
  // 3 sets absent optionals (when 1), sequence length and shift.
  unsigned pick = 0;
  // Advanced by nearly every leaf, so successive fields get distinct values.
  std::uint32_t counter = 1;
  std::map<std::type_index, std::size_t> turns;  // per variant type, the next alternative

  template <class T>
  T make() {
    if constexpr (std::is_same_v<T, Typeref>) {
      // Every fourth counter value yields a wildcard reference, so both reference forms occur;
      // otherwise each id byte is counter * 37 truncated to a byte.
      if (++counter % 4 == 0) return Typeref::wildcard(static_cast<std::uint16_t>(counter));
      Typeref ref;
      for (auto& byte : ref.id.bytes) byte = static_cast<std::uint8_t>(counter++ * 37);
      return ref;
    } else if constexpr (std::is_same_v<T, bool>) {
      return pick % 2 == 0;
    } else if constexpr (std::is_integral_v<T>) {
      // The multiplier spreads the counter over all four bytes, e.g. counter 2 gives 0x02060A0E;
      // narrower types keep the low bytes.
      return static_cast<T>(counter++ * 0x01030507u);
    } else if constexpr (std::is_enum_v<T>) {
      // The modulo keeps each value inside its stored table, so decoding never rejects it.
      return static_cast<T>(counter++ % keyword_count<T>);
    } else if constexpr (std::is_same_v<T, BigInt> || std::is_same_v<T, CompactInt>) {
      // Shifted by 0, 40 or 80 bits: inline and boxed compact values both occur.
      return T((BigInt(counter++) << (pick % 3 * 40)) * (pick % 2 == 1 ? -1 : 1));
    } else if constexpr (std::is_same_v<T, BigDecimal> || std::is_same_v<T, CompactDecimal>) {
      // The second part is the negated next u32, so it is always zero or negative.
      return T(BigDecimal{make<BigInt>(), -static_cast<std::int64_t>(make<std::uint32_t>())});
    } else if constexpr (std::is_same_v<T, InstructionFlags>) {
      // Truncated here because the reader drops unknown bits, so the round trip can compare equal.
      return InstructionFlags::from_bits_truncate(make<std::uint32_t>());
    } else if constexpr (std::is_same_v<T, CallingConvention>) {
      if (pick % 2 == 0) return CallingConvention::numbered(make<std::uint32_t>());
      // The modulo 14 covers the named kinds 0 to 13; Numbered comes only from numbered() above.
      return CallingConvention(static_cast<CallingConventionKind>(counter++ % 14));
    } else if constexpr (std::is_same_v<T, Uuid>) {
      return make<Typeref>().id;
    } else if constexpr (detail::is_variant_v<T>) {
      return make_alternative<T>(std::make_index_sequence<std::variant_size_v<T>>{});
    } else if constexpr (detail::is_optional_v<T>) {
      // Optionals are absent only when pick % 3 is 1.
      if (pick % 3 == 1) return std::nullopt;
      return make<typename T::value_type>();
    } else if constexpr (detail::is_pair_v<T>) {
      // Making first in its own statement fixes the order in which the counter is consumed.
      auto first = make<typename T::first_type>();
      return T{std::move(first), make<typename T::second_type>()};
    } else if constexpr (detail::GrowableSequence<T>) {
      T items;
      // One to three elements, never an empty sequence.
      for (unsigned i = 0; i <= pick % 3; ++i) items.push_back(make<typename T::value_type>());
      return items;
    } else if constexpr (HasFields<T>) {
      T record{};
      // Every field returned by tie_fields is assigned, each from its own recursive make.
      std::apply([&](auto&... field) { ((field = make<std::remove_cvref_t<decltype(field)>>()), ...); },
                 tie_fields(record));
      return record;
    } else {
      return T{};
    }
  }

  template <class V, std::size_t... I>
  V make_alternative(std::index_sequence<I...>) {
    std::optional<V> value;
    // The rotation is kept per variant type, so a three-alternative variant yields 0, 1, 2, 0 and
    // so on across calls.
    const std::size_t chosen = turns[typeid(V)]++ % sizeof...(I);
    ((chosen == I ? void(value.emplace(std::in_place_index<I>, make<std::variant_alternative_t<I, V>>()))
                  : void()),
     ...);
    // Exactly one fold arm emplaces, because chosen is below the alternative count.
    return *value;
  }
};

template <std::size_t... I>
std::vector<ZoDorov> every_instruction(Sampler& sampler, std::index_sequence<I...>) {
  // One instruction per opcode, each constructed as the alternative at that index.
  return {ZoDorov{std::in_place_index<I>, sampler.make<std::variant_alternative_t<I, ZoDorov>>()}...};
}
std::vector<ZoDorov> every_instruction(Sampler& sampler) {
  return every_instruction(sampler, std::make_index_sequence<opcode_count>{});
}

TEST(InstructionEncoding, EveryRecordRoundTripsThroughExactlyItsBytes) {
  std::set<std::pair<std::size_t, std::size_t>> operand_kinds;    // operand, then constant alternative
  std::set<std::pair<std::size_t, std::size_t>> statistic_kinds;  // statistic, then behaviour
  Sampler sampler;
  // Nine picks cover every pairing of pick % 2 with pick % 3.
  for (unsigned pick = 0; pick < 9; ++pick) {
    sampler.pick = pick;
    for (const auto& inst : every_instruction(sampler)) {
      for_each_operand(inst, [&](const Operand& operand) {
        const auto* constant = std::get_if<AnyConst>(&operand);
        // Non-constant operands record 0 as their second element, so registers and undefined
        // values each count once.
        operand_kinds.emplace(operand.index(), constant ? constant->index() : 0);
      });
      if (const auto* stat = std::get_if<MetaAnalysisStat>(&inst)) {
        const auto* behavior = std::get_if<TerminationBehavior>(&stat->statistic);
        statistic_kinds.emplace(stat->statistic.index(), behavior ? behavior->index() : 0);
      }
      SCOPED_TRACE(debug_string(inst));
      auto bytes = expect_round_trip(inst);
      ASSERT_FALSE(bytes.empty());
      // The variant index doubles as the opcode byte.
      EXPECT_EQ(bytes[0], inst.index()) << "the tag is the opcode";
      auto back = decoded<ZoDorov>(bytes);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, inst);
      // Any shorter input ends inside the record.
      for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_EQ(decode_failure<ZoDorov>({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)}),
                  "Unexpected length of input")
            << size;
    }
  }
  // The set holds (register, 0), the three (immediate, constant) pairs and (undefined, 0), which
  // makes five; the statistic set counts two plain statistics plus three termination behaviours.
  EXPECT_EQ(operand_kinds.size(), 5u) << "registers, three kinds of constant, undefined values";
  EXPECT_EQ(statistic_kinds.size(), 5u) << "two statistics, three termination behaviours";
}

const Typeref kTy{*Uuid::parse("00112233-4455-6677-8899-aabbccddeeff")};
const std::string kTyHex = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

TEST(InstructionEncoding, FieldsAreWrittenInRecordOrder) {
  const Operand r1 = Name{1}, r2 = Name{2}, r3 = Name{3};
  // A register operand is the tag 00 followed by its name as a four-byte value.
  const std::string reg1 = "00 01 00 00 00", reg2 = "00 02 00 00 00", reg3 = "00 03 00 00 00";
  const std::pair<ZoDorov, std::string> cases[] = {
      {IAdd{Name{7}, kTy, r1, r2, OverflowSignednessPolicy::UTrap},
       fmt::format("00 07 00 00 00 {} {} {} 04", kTyHex, reg1, reg2)},
      // The predicate comes last.
      {FCmp{Name{7}, kTy, r1, r2, FCmpVariant::Ord},
       fmt::format("13 07 00 00 00 {} {} {} 0c", kTyHex, reg1, reg2)},
      // No destination and no type: the address operand follows the tag.
      {MStore{r1, r2, 8, MemoryOrdering::SeqCst, true},
       fmt::format("16 {} {} 01 08 00 00 00 01 05 01", reg1, reg2)},
      {MLoad{Name{7}, kTy, r1, std::nullopt, std::nullopt, false},
       fmt::format("15 07 00 00 00 {} {} 00 00 00", kTyHex, reg1)},
      {MGetElementPtr{Name{7}, kTy, Typeref::wildcard(1), r1, {r2}},
       fmt::format("18 07 00 00 00 {} ff ff ff ff ff ff 8f ff bf ff ff ff ff ff 01 00 {} 01 00 00 00 {}",
                   kTyHex, reg1, reg2)},
      // Without destination, type and calling convention an invoke ends with three absent options.
      {Invoke{r1, {}, std::nullopt, std::nullopt, std::nullopt},
       fmt::format("19 {} 00 00 00 00 00 00 00", reg1)},
      {Invoke{r1, {r2}, Name{9}, kTy, CallingConvention::numbered(64)},
       fmt::format("19 {} 01 00 00 00 {} 01 09 00 00 00 01 {} 01 0e 40 00 00 00", reg1, reg2, kTyHex)},
      {Phi{Name{7}, kTy, {{r1, Label{4}}}},
       fmt::format("1a 07 00 00 00 {} 01 00 00 00 {} 04 00 00 00", kTyHex, reg1)},
      // The type comes last.
      {Select{Name{7}, r1, r2, r3, kTy}, fmt::format("1b 07 00 00 00 {} {} {} {}", reg1, reg2, reg3, kTyHex)},
      {ExtractValue{Name{7}, kTy, r1, {0, 2}},
       fmt::format("1e 07 00 00 00 {} {} 02 00 00 00 00 00 00 00 02 00 00 00", kTyHex, reg1)},
      {MetaAssert{r1}, "1f " + reg1},
      {MetaProb{Name{7}, kTy, {MetaProbVariant::Variance, r1}},
       fmt::format("22 07 00 00 00 {} 02 {}", kTyHex, reg1)},
      {MetaAnalysisStat{Name{7}, kTy, InstructionFlags::TERMINATOR},
       fmt::format("23 07 00 00 00 {} 00 00 18 00 00", kTyHex)},
      {MetaAnalysisStat{Name{7}, kTy, ExecutionCount{}}, fmt::format("23 07 00 00 00 {} 01", kTyHex)},
      {MetaAnalysisStat{Name{7}, kTy, TerminationBehavior{FunctionExit{}}},
       fmt::format("23 07 00 00 00 {} 02 01", kTyHex)},
      {MetaAnalysisStat{Name{7}, kTy, TerminationBehavior{ReachAny{{Label{1}, Label{2}}}}},
       fmt::format("23 07 00 00 00 {} 02 02 02 00 00 00 01 00 00 00 02 00 00 00", kTyHex)},
      {MetaForall{Name{7}, kTy}, fmt::format("24 07 00 00 00 {}", kTyHex)},
  };
  // debug_string names the instruction in each failure message.
  for (const auto& [inst, bytes] : cases)
    EXPECT_EQ(to_hex(expect_round_trip(inst)), bytes) << debug_string(inst);
}

TEST(InstructionEncoding, CallingConventionsAreATagWithANumberOnlyWhenNumbered) {
  const std::pair<CallingConvention, const char*> cases[] = {
      {CallingConvention::Kind::C, "00"},
      {CallingConvention::Kind::CfguardCheckC, "0d"},
      {CallingConvention::numbered(64), "0e 40 00 00 00"},
      {CallingConvention::numbered(0xFFFFFFFF), "0e ff ff ff ff"},
  };
  for (const auto& [cconv, bytes] : cases) EXPECT_EQ(to_hex(expect_round_trip(cconv)), bytes);
  // Each named kind 0 to 13 reads back from one lone byte, with no number following it.
  for (std::uint8_t tag = 0; tag < 14; ++tag) {
    auto back = decoded<CallingConvention>({tag});
    ASSERT_TRUE(back);
    EXPECT_EQ(static_cast<std::uint8_t>(back->kind()), tag);
  }
  // 0x0f is one past Numbered.
  EXPECT_EQ(decode_failure<CallingConvention>(hex("0f")), "Unexpected variant tag: 15");
  // Numbered with only three of its four number bytes.
  EXPECT_EQ(decode_failure<CallingConvention>(hex("0e 40 00 00")), "Unexpected length of input");
}

// Every value of a byte-stored enumeration is its position; the first byte past the table fails.
template <class... Enums>
void expect_enumerations_stored_by_position() {
  (
      [] {
        // The enumeration's type name tags any failure from this pass.
        SCOPED_TRACE(typeid(Enums).name());
        constexpr std::size_t count = keyword_count<Enums>;
        for (std::size_t i = 0; i < count; ++i) {
          const auto value = static_cast<Enums>(i);
          EXPECT_EQ(encoded(value), std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
          EXPECT_EQ(decoded<Enums>({static_cast<std::uint8_t>(i)}), value);
        }
        // count is the first byte past the table; 0xFF is the largest byte.
        EXPECT_EQ(decode_failure<Enums>({static_cast<std::uint8_t>(count)}),
                  fmt::format("Unexpected variant tag: {}", count));
        EXPECT_EQ(decode_failure<Enums>({0xFF}), "Unexpected variant tag: 255");
      }(),
      ...);
}

TEST(InstructionEncoding, KeywordEnumerationsAreStoredByPosition) {
  expect_enumerations_stored_by_position<FType, OverflowSignednessPolicy, IntegerSignedness, ICmpVariant,
                                         IShiftVariant, FCmpVariant, CastVariant, MemoryOrdering,
                                         MetaProbVariant, Visibility>();
}

TEST(InstructionEncoding, InstructionCountKeepsOnlyTheNamedFlags) {
  auto all = decoded<AnalysisStatistic>(hex("00 ff ff ff ff"));
  ASSERT_TRUE(all);
  // Only the named bits survive a read of all ones.
  EXPECT_EQ(std::get<InstructionFlags>(*all).bits(), 0x1FC3u);
  auto some = decoded<AnalysisStatistic>(hex("00 04 08 00 00"));
  ASSERT_TRUE(some);
  EXPECT_EQ(std::get<InstructionFlags>(*some), InstructionFlags::CONTROL_FLOW);
  // The writer stores the set as held.
  EXPECT_EQ(to_hex(encoded(AnalysisStatistic{InstructionFlags(0xFFFFFFFF)})), "00 ff ff ff ff");
}

TEST(InstructionEncoding, MalformedRecordsFailWithTheirMessage) {
  const std::string reg = "00 01 00 00 00";
  // A destination, type and two register operands, shared by the binary opcodes below.
  const std::string binary = fmt::format("07 00 00 00 {} {} {}", kTyHex, reg, reg);
  // Each "ok" entry is the last valid byte of a field and the entry after it the first invalid
  // one; for example, FCmp's predicate 0x0c (Ord) reads and 0x0d fails.
  const std::pair<std::string, const char*> cases[] = {
      {"25", "Unexpected variant tag: 37"},
      {"ff", "Unexpected variant tag: 255"},
      {"13 " + binary + " 0c", "ok"},
      {"13 " + binary + " 0d", "Unexpected variant tag: 13"},
      {"06 " + binary + " 04", "ok"},
      {"06 " + binary + " 05", "Unexpected variant tag: 5"},
      {fmt::format("1c 07 00 00 00 {} {} 0b", kTyHex, reg), "ok"},
      {fmt::format("1c 07 00 00 00 {} {} 0c", kTyHex, reg), "Unexpected variant tag: 12"},
      {"00 " + binary + " 05", "Unexpected variant tag: 5"},
      {"03 " + binary + " 02", "Unexpected variant tag: 2"},
      {"05 " + binary + " 0a", "Unexpected variant tag: 10"},
      {fmt::format("15 07 00 00 00 {} {} 02", kTyHex, reg),
       "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {fmt::format("15 07 00 00 00 {} {} 00 01 06", kTyHex, reg), "Unexpected variant tag: 6"},
      {fmt::format("15 07 00 00 00 {} {} 00 00 02", kTyHex, reg), "Invalid bool representation: 2"},
      {fmt::format("15 07 00 00 00 {} 03", kTyHex), "Unexpected variant tag: 3"},         // operand
      {fmt::format("19 {} 00 00 00 00 00 00 01 0f", reg), "Unexpected variant tag: 15"},  // cconv
      {fmt::format("19 {} 00 00 00 00 03", reg),
       "Invalid Option representation: 3. The first byte must be 0 or 1"},
      {fmt::format("22 07 00 00 00 {} 03", kTyHex), "Unexpected variant tag: 3"},     // MetaProbOperand
      {fmt::format("23 07 00 00 00 {} 03", kTyHex), "Unexpected variant tag: 3"},     // AnalysisStatistic
      {fmt::format("23 07 00 00 00 {} 02 03", kTyHex), "Unexpected variant tag: 3"},  // TerminationBehavior
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(decode_failure<ZoDorov>(hex(bytes)), message) << bytes;
}

TEST(InstructionEncoding, HostileLabelCountFailsAfterABoundedReservation) {
  // A reach-any list announcing 2^28 labels, followed by eight bytes. Label lists are read by the
  // same bounded sequence reader as every list, which reserves at most 4096 labels up front.
  EXPECT_EQ(decode_failure<TerminationBehavior>(hex("02 00 00 00 10 01 00 00 00 02 00 00 00")),
            "Unexpected length of input");
  EXPECT_EQ(list_reserve<Label>(1u << 28), 4096u);
}

}  // namespace
}  // namespace zodorov
