/*
 * Tests for TypeRegistry: interning each distinct type once, wildcard encoding, text forms
 * (including deep, exponentially shared and cyclic types), rebuilding from stored entries, staging
 * and adoption, merging, logging of new types, and the locking rules. Many checks compare or sort
 * identifiers because the registry issues them in increasing order, so identifier order recovers
 * the order of insertion. Any guard taken with `get` is reset before the same thread interns or
 * merges, as the header requires.
 */
#include "zodorov/src/types/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "zodorov/src/types/registry_testing.hpp"
#include "zodorov/src/utils/log.hpp"

namespace zodorov {
namespace {

// Shared inputs, compared by value with what `get` returns.
const AnyType kI8 = PrimaryType{IType{8}};
const AnyType kI32 = PrimaryType{IType{32}};
const AnyType kI64 = PrimaryType{IType{64}};
const AnyType kPtr = PrimaryType{PtrType{}};

// Identifiers chosen by the test, ordered by `n`, for registries built as storage would build them.
Typeref ref(std::uint8_t n) {
  // Every other byte keeps its default value, so two such refs differ only in byte 15 and their
  // order follows `n` (ref(1) < ref(2) < ref(9)).
  Typeref result;
  result.id.bytes[6] = 0x60;
  result.id.bytes[15] = n;
  return result;
}

// Formats through TypeRegistry::Fmt, which resolves members under the registry's own shared guard;
// that is why it may also be called while a guard from `get` is held.
std::string text(const TypeRegistry& registry, Typeref ref) { return fmt::format("{}", registry.fmt(ref)); }

TEST(TypeRegistry, InternsEachDistinctTypeOnce) {
  // The node {1, 2, 3, 4, 0, 0} reappears in bytes 10 to 15 of every identifier this registry
  // issues.
  TypeRegistry registry(0, {1, 2, 3, 4, 0, 0});
  const Typeref i32 = registry.search_or_insert(kI32);
  EXPECT_EQ(registry.search_or_insert(kI32), i32);
  EXPECT_EQ(registry.len(), 1u);
  const Typeref i64 = registry.search_or_insert(kI64);
  EXPECT_NE(i64, i32);

  // Packing and counts distinguish aggregates; the members are compared by identifier.
  const Typeref packed = registry.search_or_insert(StructType{{i32, i64}, true});
  // The six aggregates differ only in packing, member order, count or element; the set would merge
  // equal identifiers, so a size of 6 shows six were issued.
  std::set<Typeref> aggregates = {
      registry.search_or_insert(StructType{{i32, i64}, false}),
      packed,
      registry.search_or_insert(StructType{{i64, i32}, false}),
      registry.search_or_insert(ArrayType{i32, 4}),
      registry.search_or_insert(ArrayType{i32, 5}),
      registry.search_or_insert(ArrayType{i64, 4}),
  };
  EXPECT_EQ(aggregates.size(), 6u);
  EXPECT_EQ(registry.search_or_insert(StructType{{i32, i64}, true}), packed);
  // 8 = two primaries plus six aggregates; interning the packed struct again added nothing.
  EXPECT_EQ(registry.len(), 8u);

  // Version-6 identifiers with the registry's node, issued in increasing order.
  EXPECT_EQ(i32.id.bytes[6] >> 4, 6);
  // The top two bits of byte 8 must be 2, beside the version nibble checked just above.
  EXPECT_EQ(i32.id.bytes[8] >> 6, 2);
  EXPECT_EQ((std::array<std::uint8_t, 6>{i32.id.bytes[10], i32.id.bytes[11], i32.id.bytes[12],
                                         i32.id.bytes[13], i32.id.bytes[14], i32.id.bytes[15]}),
            (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0, 0}));
  // i32 was issued first, so it is the smaller identifier.
  EXPECT_LT(i32, i64);

  // The Borrowed value keeps the shared guard until `found` is destroyed; nothing is interned
  // after this point.
  auto found = registry.get(i64);
  ASSERT_TRUE(found);
  EXPECT_EQ(**found, kI64);
}

TEST(TypeRegistry, WildcardsAreEncodedNeverStored) {
  TypeRegistry registry;
  // Wildcard 0 comes back as its fixed encoded identifier, not an issued one.
  EXPECT_EQ(text_of(registry.search_or_insert(PrimaryType{WildcardType{0}})),
            "ffffffff-ffff-8fff-bfff-ffffffff0000");
  EXPECT_EQ(registry.search_or_insert(PrimaryType{WildcardType{300}}), Typeref::wildcard(300));
  // Neither wildcard intern added an entry.
  EXPECT_EQ(registry.len(), 0u);
  EXPECT_FALSE(registry.get(Typeref::wildcard(0)));
  // Wildcards print as letters from 0 ("A") to 25 ("Z", see TextForms); from 26 on they print as
  // an underscore and the number.
  EXPECT_EQ(text(registry, Typeref::wildcard(0)), "A");
  EXPECT_EQ(text(registry, Typeref::wildcard(26)), "_26");
  // A vector of a wildcard is an ordinary type.
  const Typeref vector =
      registry.search_or_insert(PrimaryType{VectorType{WildcardType{1}, {VcSize::Kind::Fixed, 2}}});
  EXPECT_EQ(text(registry, vector), "<2 x B>");
}

TEST(TypeRegistry, TextForms) {
  TypeRegistry registry;
  const Typeref i8 = registry.search_or_insert(kI8);
  const Typeref i32 = registry.search_or_insert(kI32);
  const Typeref ptr = registry.search_or_insert(kPtr);
  const Typeref pair = registry.search_or_insert(StructType{{i32, ptr}, false});
  // Parsed from a literal, so no type is registered under it; a top-level unknown identifier
  // prints as text instead of failing.
  const Typeref never_issued{*Uuid::parse("1ec9414c-232a-6b00-b3c8-9f6bdeced846")};
  struct Case {
    Typeref ref;
    const char* text;
  };
  // Covers array spacing, struct braces, the "packed" prefix, empty structs, nested aggregates,
  // wildcard members, a zero count, a scalable vector and a label.
  const Case cases[] = {
      {i32, "i32"},
      {registry.search_or_insert(ArrayType{i32, 4}), "[ 4 x i32 ]"},
      {pair, "{i32, ptr}"},
      {registry.search_or_insert(StructType{{i8}, true}), "packed {i8}"},
      {registry.search_or_insert(StructType{{}, false}), "{}"},
      {registry.search_or_insert(StructType{{}, true}), "packed {}"},
      {registry.search_or_insert(ArrayType{pair, 2}), "[ 2 x {i32, ptr} ]"},
      {registry.search_or_insert(StructType{{Typeref::wildcard(0), pair, Typeref::wildcard(26)}, false}),
       "{A, {i32, ptr}, _26}"},
      {registry.search_or_insert(ArrayType{Typeref::wildcard(25), 0}), "[ 0 x Z ]"},
      {registry.search_or_insert(PrimaryType{VectorType{IType{32}, {VcSize::Kind::Scalable, 4}}}),
       "<vscale 4 x i32>"},
      {registry.search_or_insert(PrimaryType{LabelType{}}), "label"},
      {never_issued, "<unknown type 1ec9414c-232a-6b00-b3c8-9f6bdeced846>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(registry, c.ref), c.text);

  // The lock-free form used where the locks are held prints the same.
  std::string direct;
  // Inside for_each the shared lock of `types` is held; internal_fmt resolves members in a
  // temporary map holding only the two members, so it touches no registry lock. The temporary
  // lives until the end of the full expression, which outlasts text_of.
  registry.for_each([&](const Typeref& id, const AnyType& type) {
    if (id == pair) {
      direct = text_of(internal_fmt(type, TypeMap{{i32, kI32}, {ptr, kPtr}}));
      EXPECT_EQ(text_of(internal_fmt(std::get<StructType>(type), TypeMap{{i32, kI32}, {ptr, kPtr}})),
                "{i32, ptr}");
    }
  });
  // Checked outside the visitor so the test also fails if the visitor never saw `pair`.
  EXPECT_EQ(direct, "{i32, ptr}");
}

TEST(TypeRegistry, PrintsDeepAndExplosiveTypesWithinBounds) {
  // 200,000 nested arrays: deeper than a recursive printer's stack would allow.
  TypeRegistry deep;
  Typeref inner = deep.search_or_insert(kI8);
  constexpr int kDepth = 200'000;
  // Each level wraps the previous array, 200,000 levels deep over a single i8.
  for (int i = 0; i < kDepth; ++i) inner = deep.search_or_insert(ArrayType{inner, 1});
  const std::string nested = text(deep, inner);
  // Each level adds "[ 1 x " and " ]", 8 characters, around "i8": 200,000 × 8 + 2 = 1,600,002
  // characters.
  EXPECT_EQ(nested.size(), kDepth * std::string_view("[ 1 x  ]").size() + 2);
  EXPECT_TRUE(nested.starts_with("[ 1 x [ 1 x "));
  EXPECT_NE(nested.find(" i8 ]"), std::string::npos);

  // Sharing doubles the text per level: 2^40 leaves end in "..." after a bounded prefix.
  TypeRegistry shared;
  Typeref level = shared.search_or_insert(kI8);
  // Level k is {level k-1, level k-1}, so the full text would hold 2^40 i8 leaves; the printer has
  // to cut it off.
  for (int i = 0; i < 40; ++i) level = shared.search_or_insert(StructType{{level, level}, false});
  const std::string exploded = text(shared, level);
  EXPECT_TRUE(exploded.ends_with("...")) << exploded.substr(exploded.size() - 20);
  // The cut comes before 16 << 20 = 16,777,216 characters.
  EXPECT_LT(exploded.size(), 16u << 20);

  // A registry read from broken storage may even be cyclic; printing still ends.
  auto cyclic =
      TypeRegistry::from_entries({{ref(1), StructType{{ref(2)}, false}}, {ref(2), ArrayType{ref(1), 3}}});
  EXPECT_TRUE(text(*cyclic, ref(1)).starts_with("{[ 3 x {[ 3 x {"));
  EXPECT_TRUE(text(*cyclic, ref(1)).ends_with("..."));

  // A member missing from the registry breaks its invariant: a program error, not a text.
  auto broken = TypeRegistry::from_entries({{ref(1), ArrayType{ref(9), 3}}});
  EXPECT_THROW(text(*broken, ref(1)), std::logic_error);
}

TEST(TypeRegistry, FromEntriesRebuildsTheHashIndex) {
  // Only the forward map is stored; search_or_insert finding both entries shows from_entries
  // rebuilt the hash index.
  auto registry = TypeRegistry::from_entries({{ref(1), kI32}, {ref(2), StructType{{ref(1)}, true}}});
  EXPECT_EQ(registry->len(), 2u);
  EXPECT_EQ(registry->search_or_insert(kI32), ref(1));
  EXPECT_EQ(registry->search_or_insert(StructType{{ref(1)}, true}), ref(2));
  // Both lookups found existing entries, so nothing was added.
  EXPECT_EQ(registry->len(), 2u);
  // New identifiers carry the all-zero node.
  const Typeref fresh = registry->search_or_insert(kPtr);
  EXPECT_EQ(registry->len(), 3u);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(fresh.id.bytes[i], 0) << i;
}

TEST(TypeRegistry, StagedTypesTakeNoClockValueAndAreRegisteredInStagingOrderWhateverTheWallClockDoes) {
  // Captures Debug messages for "zodorov::types"; the previous sink is kept so it can be
  // reinstalled once adoption is done.
  std::vector<std::string> lines;
  const auto previous = log::install(
      [&](log::Level, std::string_view, std::string_view message) { lines.emplace_back(message); },
      log::Level::Debug, "zodorov::types");
  testing::ClockSteppingBack clock;  // each type staged below reads an earlier time than the last
  TypeRegistry target;
  const Typeref i32 = target.search_or_insert(kI32);
  auto staging = TypeRegistry::staging_for(target);
  // A type the target already holds comes back under the target's identifier, not a placeholder.
  EXPECT_EQ(staging->search_or_insert(kI32), i32);
  const Typeref i64 = staging->search_or_insert(kI64);
  const Typeref pointer = staging->search_or_insert(kPtr);
  const Typeref pair = staging->search_or_insert(StructType{{i64, pointer}, false});
  const Typeref array = staging->search_or_insert(ArrayType{pair, 2});
  EXPECT_EQ(staging->search_or_insert(kI64), i64);
  EXPECT_EQ(target.len(), 1u);
  // The single line comes from interning i32 into the target directly.
  EXPECT_EQ(lines.size(), 1u);  // staging writes no line

  // Another thread registers an equal type before the staged ones are adopted: it answers for the
  // staged one, in the members of later staged types too.
  const Typeref other_pointer = target.search_or_insert(kPtr);
  const IdMap adopted = target.adopt_staged(*staging);
  log::install(previous);
  // Four placeholders: i64, pointer, pair and array; i32 was answered by the target and got none.
  ASSERT_EQ(adopted.size(), 4u);
  EXPECT_EQ(adopted.at(pointer), other_pointer);
  EXPECT_EQ(staging->len(), 0u);
  // 5 = i32, ptr, and the adopted i64, pair and array.
  EXPECT_EQ(target.len(), 5u);
  EXPECT_TRUE(testing::members_registered(target));
  // Staging took no value of the target's clock: the sequence goes on where the target left it.
  EXPECT_EQ(testing::clock_sequence(i32), 0);
  EXPECT_EQ(testing::clock_sequence(other_pointer), 1);
  EXPECT_EQ(testing::clock_sequence(adopted.at(i64)), 2);
  EXPECT_EQ(testing::clock_sequence(adopted.at(pair)), 3);
  EXPECT_EQ(testing::clock_sequence(adopted.at(array)), 4);
  EXPECT_EQ(target.search_or_insert(StructType{{adopted.at(i64), other_pointer}, false}), adopted.at(pair));
  EXPECT_EQ(text(target, adopted.at(array)), "[ 2 x {i64, ptr} ]");
  // Adoption logs only the types it registers; ptr appears once, from the direct intern. The
  // doubled braces are fmt escapes for literal braces.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                fmt::format("New type encountered i32. Registered with UUID {}.", i32),
                fmt::format("New type encountered ptr. Registered with UUID {}.", other_pointer),
                fmt::format("New type encountered i64. Registered with UUID {}.", adopted.at(i64)),
                fmt::format("New type encountered {{i64, ptr}}. Registered with UUID {}.", adopted.at(pair)),
                fmt::format("New type encountered [ 2 x {{i64, ptr}} ]. Registered with UUID {}.",
                            adopted.at(array)),
            }));
}

TEST(TypeRegistry, TypesStagedSideBySideAreRegisteredInTheOrderOfAdoption) {
  TypeRegistry target;
  auto first = TypeRegistry::staging_for(target);
  auto second = TypeRegistry::staging_for(target);
  // The second staging issues its identifiers first, and both stage i64.
  const Typeref second_i64 = second->search_or_insert(kI64);
  const Typeref second_pair = second->search_or_insert(StructType{{second_i64, second_i64}, false});
  const Typeref first_ptr = first->search_or_insert(kPtr);
  const Typeref first_i64 = first->search_or_insert(kI64);

  const IdMap from_first = target.adopt_staged(*first);
  const IdMap from_second = target.adopt_staged(*second);
  ASSERT_EQ(from_first.size(), 2u);
  ASSERT_EQ(from_second.size(), 2u);
  // `first` is adopted first, so the i64 staged in `second` resolves to the one already
  // registered.
  EXPECT_EQ(from_second.at(second_i64), from_first.at(first_i64));
  std::vector<std::string> order;
  target.for_each([&](const Typeref& ref, const AnyType&) { order.push_back(text(target, ref)); });
  // for_each walks identifier order, which is issue order: ptr and i64 from `first`, then only the
  // pair from `second`.
  EXPECT_EQ(order, (std::vector<std::string>{"ptr", "i64", "{i64, i64}"}));
  // The pair staged with placeholders is found again when built from target identifiers.
  EXPECT_EQ(target.search_or_insert(StructType{{from_first.at(first_i64), from_first.at(first_i64)}, false}),
            from_second.at(second_pair));
  EXPECT_EQ(target.search_or_insert(kPtr), from_first.at(first_ptr));
}

TEST(TypeRegistryMerge, IntoAnEmptyRegistryAndAgain) {
  TypeRegistry source;
  const Typeref i32 = source.search_or_insert(kI32);
  const Typeref array = source.search_or_insert(ArrayType{i32, 4});
  const Typeref pair = source.search_or_insert(StructType{{array, Typeref::wildcard(3)}, true});

  TypeRegistry target;
  auto first = target.merge_with(source);
  ASSERT_TRUE(first);
  // Three entries; wildcard 3 is a member, not an entry, so the map has no key for it.
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(target.len(), source.len());
  // Wildcard 3 prints as "D".
  EXPECT_EQ(text(target, first->at(pair)), "packed {[ 4 x i32 ], D}");
  auto member = target.get(first->at(pair));
  ASSERT_TRUE(member);
  EXPECT_EQ(std::get<StructType>(**member).elements,
            (std::vector<Typeref>{first->at(array), Typeref::wildcard(3)}));
  // Releases the guard before the next merge_with, which would otherwise throw std::logic_error.
  member.reset();

  // Every type of `source` is found, so the same map comes back and nothing is added.
  auto second = target.merge_with(source);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(target.len(), 3u);

  // A registry merged into itself maps every type to itself.
  auto self = target.merge_with(target);
  ASSERT_TRUE(self);
  for (const auto& [from, to] : *self) EXPECT_EQ(from, to);
  EXPECT_EQ(self->size(), 3u);
}

TEST(TypeRegistryMerge, AggregateSortingBeforeItsMemberIsTakenInTheSecondPass) {
  // Entry 1 names entry 2, which sorts after it; entry 3 is independent. Passes take 2 and 3 first,
  // then 1, so the target issues its identifiers in that order.
  auto source = TypeRegistry::from_entries(
      {{ref(1), StructType{{ref(2), ref(2)}, false}}, {ref(2), kI32}, {ref(3), kI64}});
  TypeRegistry target;
  // Registered before the merge, so ref(3) (i64) is answered by it and takes no new identifier.
  const Typeref existing_i64 = target.search_or_insert(kI64);
  auto map = target.merge_with(*source);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at(ref(3)), existing_i64);
  // ref(2) is interned in the first pass and ref(1) in the second, so ref(2) gets the smaller
  // identifier.
  EXPECT_LT(map->at(ref(2)), map->at(ref(1)));
  auto merged = target.get(map->at(ref(1)));
  ASSERT_TRUE(merged);
  EXPECT_EQ(**merged, AnyType(StructType{{map->at(ref(2)), map->at(ref(2))}, false}));
  merged.reset();
  // 3 = the existing i64, plus i32 and the struct.
  EXPECT_EQ(target.len(), 3u);
}

TEST(TypeRegistryMerge, InternsInTheOrderOfRepeatedPasses) {
  // Random acyclic registries in random identifier order, every type distinct. The reference is
  // the plain pass-by-pass loop; the target issues identifiers in increasing order, so sorting the
  // results recovers the order in which the merge interned.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    constexpr std::uint16_t kCount = 150;
    // Shuffling decouples identifier order from creation order; members are drawn only from
    // earlier creation indices (random() % n < n), so the graph is acyclic.
    std::vector<std::uint8_t> slot(kCount);  // creation index -> identifier byte
    std::iota(slot.begin(), slot.end(), std::uint8_t{0});
    std::shuffle(slot.begin(), slot.end(), random);
    TypeMap entries;
    for (std::uint16_t n = 0; n < kCount; ++n) {
      // n < 3 makes the first entries primaries, so random() % n never runs with n = 0 and always
      // has an earlier entry to pick.
      if (n < 3 || random() % 3 == 0) {
        // Widths, counts and the wildcard member all use n, which keeps every type distinct.
        entries.emplace(ref(slot[n]), PrimaryType{IType{n}});
      } else if (random() % 2 == 0) {
        entries.emplace(ref(slot[n]), ArrayType{ref(slot[random() % n]), n});
      } else {
        // The wildcard member numbered n keeps every struct distinct.
        entries.emplace(
            ref(slot[n]),
            StructType{{ref(slot[random() % n]), Typeref::wildcard(n), ref(slot[random() % n])}, n % 2 == 0});
      }
    }

    // Reference order: each pass walks the remaining entries in identifier order, takes each whose
    // members are taken and defers the rest to the next pass.
    std::vector<Typeref> expected;
    std::set<Typeref> taken;
    std::vector<std::pair<Typeref, AnyType>> left(entries.begin(), entries.end());
    while (!left.empty()) {
      std::vector<std::pair<Typeref, AnyType>> next;
      for (auto& entry : left) {
        bool ready = true;
        if (const auto* array = std::get_if<ArrayType>(&entry.second)) ready = taken.contains(array->element);
        if (const auto* aggregate = std::get_if<StructType>(&entry.second))
          for (const Typeref& member : aggregate->elements)
            ready = ready && (member.is_wildcard() || taken.contains(member));
        if (ready) {
          // Marked as taken at once, so a later entry in the same pass may already use it.
          taken.insert(entry.first);
          expected.push_back(entry.first);
        } else {
          next.push_back(std::move(entry));
        }
      }
      left = std::move(next);
    }

    auto source = TypeRegistry::from_entries(entries);
    TypeRegistry target;
    auto map = target.merge_with(*source);
    ASSERT_TRUE(map);
    std::vector<std::pair<Typeref, Typeref>> issued;
    // Inverts the map and sorts by the new identifier, which is the order of issue; the old
    // identifiers then read in interning order.
    for (const auto& [old_ref, new_ref] : *map) issued.emplace_back(new_ref, old_ref);
    std::sort(issued.begin(), issued.end());
    std::vector<Typeref> actual;
    for (const auto& pair : issued) actual.push_back(pair.second);
    EXPECT_EQ(actual, expected) << "round " << round;
  }
}

TEST(TypeRegistryMerge, ReportsEntriesThatCanNeverBeInterned) {
  struct Case {
    const char* name;
    TypeMap entries;
    std::vector<Typeref> unresolved;
  };
  // Case one: ref(2) names the absent ref(9) and ref(3) depends on ref(2), so both are left while
  // ref(1) resolves. Case two: ref(1) and ref(2) form a cycle; the independent ref(3) is not
  // listed.
  const Case cases[] = {
      {"missing member, and what depends on it",
       {{ref(1), kI32}, {ref(2), ArrayType{ref(9), 2}}, {ref(3), StructType{{ref(1), ref(2)}, false}}},
       {ref(2), ref(3)}},
      {"cycle",
       {{ref(1), StructType{{ref(2)}, false}}, {ref(2), ArrayType{ref(1), 1}}, {ref(3), kI8}},
       {ref(1), ref(2)}},
      {"self reference", {{ref(4), StructType{{ref(4)}, true}}}, {ref(4)}},
  };
  for (const auto& c : cases) {
    auto source = TypeRegistry::from_entries(c.entries);
    TypeRegistry target;
    auto result = target.merge_with(*source);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().entries, c.unresolved) << c.name;
    // Even the resolvable entries of a rejected registry are not interned.
    EXPECT_EQ(target.len(), 0u) << c.name << ": nothing is interned from a rejected registry";
  }
}

TEST(TypeRegistryMerge, HostileOrderingStaysLinear) {
  // Every aggregate sorts before its member: pass by pass this would take one pass per entry.
  constexpr std::size_t kCount = 30'000;
  TypeMap entries;
  // n is spread over bytes 13 to 15, so identifier order follows n up to 2^24; 30,000 fits.
  auto id = [](std::size_t n) {
    Typeref result;
    result.id.bytes[6] = 0x60;
    result.id.bytes[13] = static_cast<std::uint8_t>(n >> 16);
    result.id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    result.id.bytes[15] = static_cast<std::uint8_t>(n);
    return result;
  };
  // id(n) is an array of id(n + 1), ending in i8 at id(kCount); walked in identifier order, each
  // entry comes before its member, so a plain pass takes only one entry, 30,001 passes in all.
  entries.emplace(id(kCount), kI8);
  for (std::size_t n = 0; n < kCount; ++n) entries.emplace(id(n), ArrayType{id(n + 1), 2});
  auto source = TypeRegistry::from_entries(std::move(entries));
  TypeRegistry target;
  auto map = target.merge_with(*source);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), kCount + 1);
  EXPECT_EQ(target.len(), kCount + 1);
  // Issued innermost first, as the passes would.
  EXPECT_LT(map->at(id(kCount)), map->at(id(kCount - 1)));
  EXPECT_LT(map->at(id(1)), map->at(id(0)));
}

TEST(TypeRegistry, ReportsNewTypesToTheLoggingFacade) {
  struct Line {
    log::Level level;
    std::string target, message;
  };
  std::vector<Line> lines;
  // Installed at Trace, yet only Debug lines arrive; the repeated i32 intern writes nothing,
  // leaving two lines.
  log::install(
      [&](log::Level level, std::string_view target, std::string_view message) {
        lines.push_back({level, std::string(target), std::string(message)});
      },
      log::Level::Trace, "zodorov::types");
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(kI32);
  registry.search_or_insert(kI32);
  const Typeref array = registry.search_or_insert(ArrayType{i32, 2});
  // Replaces the sink that captures `lines` by reference before `lines` goes out of scope.
  log::install({});

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].target, "zodorov::types");
  EXPECT_EQ(lines[0].message, fmt::format("New type encountered i32. Registered with UUID {}.", i32));
  EXPECT_EQ(lines[1].message,
            fmt::format("New type encountered [ 2 x i32 ]. Registered with UUID {}.", array));
}

TEST(TypeRegistryConcurrency, EightThreadsGetOneIdentifierPerDistinctType) {
  TypeRegistry registry;
  constexpr int kThreads = 8, kShared = 200, kOwn = 50;
  std::vector<std::vector<Typeref>> shared(kThreads), own(kThreads);
  // Threads spin until this flag is set, so all start interning together.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kShared; ++i) {
        // Start at a different point in each thread so that inserts of one type race.
        const int n = (i + t * 25) % kShared;
        const Typeref element =
            registry.search_or_insert(PrimaryType{IType{static_cast<std::uint32_t>(n + 1)}});
        shared[t].push_back(registry.search_or_insert(ArrayType{element, static_cast<std::uint16_t>(n)}));
      }
      for (int i = 0; i < kOwn; ++i)
        own[t].push_back(registry.search_or_insert(
            PrimaryType{IType{static_cast<std::uint32_t>(100'000 + t * kOwn + i)}}));
    });
  go = true;
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t)
    std::rotate(shared[t].begin(), shared[t].end() - (t * 25) % kShared, shared[t].end());
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(shared[t], shared[0]) << t;
  std::set<Typeref> distinct(shared[0].begin(), shared[0].end());
  for (const auto& ids : own) distinct.insert(ids.begin(), ids.end());
  // 600 = 200 arrays plus 8 × 50 own types; equal shared vectors mean each shared type got one
  // identifier.
  EXPECT_EQ(distinct.size(), std::size_t{kShared + kThreads * kOwn});
  // 800 = 200 element types + 200 arrays + 400 own types.
  EXPECT_EQ(registry.len(), std::size_t{2 * kShared + kThreads * kOwn});
}

TEST(TypeRegistryConcurrency, AReaderMayReadAgainWhileAWriterWaits) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(kI32);
  const Typeref pair = registry.search_or_insert(StructType{{i32, i32}, false});

  // Holds the shared guard of `types`, which the writer's insertion must wait for.
  auto held = registry.get(pair);
  ASSERT_TRUE(held);
  std::atomic<bool> inserted{false};
  std::thread writer([&] {
    registry.search_or_insert(kI64);  // must wait for the reader to let go
    inserted = true;
  });
  // Give the writer time to queue up behind the reader; the reads below must not wait behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(text(registry, pair), "{i32, i32}");
  EXPECT_TRUE(registry.get(i32));
  EXPECT_EQ(registry.len(), 2u);
  // Releasing the last guard lets the waiting insertion finish, and `join` returns.
  held.reset();
  writer.join();
  EXPECT_TRUE(inserted);
  EXPECT_EQ(registry.len(), 3u);
}

TEST(TypeRegistryConcurrency, InterningWhileHoldingAGuardIsRefusedNotDeadlocked) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(kI32);
  auto held = registry.get(i32);
  ASSERT_TRUE(held);
  // The guard is held on this same thread, so insertion throws instead of waiting on itself.
  EXPECT_THROW(registry.search_or_insert(kI64), std::logic_error);
  held.reset();
  EXPECT_NE(registry.search_or_insert(kI64), i32);
}

}  // namespace
}  // namespace zodorov
