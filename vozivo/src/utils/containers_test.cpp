// The module table's slot map and the sharded map of loaded modules.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vozivo/src/utils/sharded_map.hpp"
#include "vozivo/src/utils/slot_map.hpp"

namespace vozivo {
namespace {

// The key type given to SlotMap is an index plus a version, compared member by member so that
// issued keys can be checked against expected values.
struct Key {
  std::uint32_t index;
  std::uint32_t version;
  friend bool operator==(Key, Key) = default;
};

TEST(SlotMap, IssuesKeysFromIndexOneAndFindsOnlyIssuedKeys) {
  SlotMap<Key, std::string> map;
  std::vector<Key> seen;
  for (const char* value : {"a", "b", "c"}) {
    // The maker receives the new key before the value is stored, so each key it sees is recorded
    // and compared with the key that is returned.
    auto key = map.try_insert_with_key([&](Key key) {
      seen.push_back(key);
      return std::string(value);
    });
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, seen.back());
  }
  // Keys start at index 1, each at version 1; index 0 is never issued.
  EXPECT_EQ(seen, (std::vector<Key>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(*map.get({2, 1}), "b");
  // Index 0, a wrong version of a live slot, an index past the end and the largest index must all
  // miss.
  for (Key missing : {Key{0, 0}, Key{0, 1}, Key{2, 3}, Key{4, 1}, Key{0xFFFFFFFF, 1}})
    EXPECT_EQ(map.get(missing), nullptr) << missing.index << "v" << missing.version;
}

TEST(SlotMap, AThrowingMakerStoresNothing) {
  SlotMap<Key, int> map;
  EXPECT_THROW(map.try_insert_with_key([](Key) -> int { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(map.size(), 0u);
  // After a failed insert the first key is still {1, 1}, so the throwing maker used up no slot.
  EXPECT_EQ(*map.try_insert_with_key([](Key) { return 7; }), (Key{1, 1}));
}

TEST(ShardedMap, KeepsTheFirstValueOfAKeyAcrossThreads) {
  ShardedMap<int, int> map(4);
  std::vector<std::thread> threads;
  // Eight threads insert keys 0 to 999, each using its own thread number as the value; only the
  // first insert of a key is kept, so the map ends with 1000 entries.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) map.insert(i, t);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(map.size(), 1000u);
  int found = -1;
  EXPECT_TRUE(map.visit(999, [&](int value) { found = value; }));
  EXPECT_GE(found, 0);
  // Inserting an existing key returns false and leaves the stored value as it was.
  EXPECT_FALSE(map.insert(999, 42));
  EXPECT_TRUE(map.visit(999, [&](int value) { EXPECT_EQ(value, found); }));
  // visit returns false for an absent key and never calls the visitor.
  EXPECT_FALSE(map.visit(1000, [](int) { FAIL(); }));
}

}  // namespace
}  // namespace vozivo
