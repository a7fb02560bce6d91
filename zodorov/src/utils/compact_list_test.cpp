// The compact list against std::vector: the same operations, in random order, across the move from
// inline room to the heap and back, leave both holding the same elements.
#include "zodorov/src/utils/compact_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zodorov {
namespace {

using List = CompactList<std::uint32_t>;

std::vector<std::uint32_t> contents(const List& list) { return {list.begin(), list.end()}; }

TEST(CompactList, SmallListsStayInsideTheRecord) {
  static_assert(sizeof(List) == 16 && List::inline_capacity == 2);
  List list{7, 8};
  EXPECT_EQ(list.capacity(), 2u);
  list.push_back(list[0]);  // an element of the list itself, read before the list grows
  EXPECT_EQ(contents(list), (std::vector<std::uint32_t>{7, 8, 7}));
  EXPECT_GT(list.capacity(), 2u);
}

TEST(CompactList, AgreesWithVector) {
  std::mt19937 random(19);
  for (int round = 0; round < 2000; ++round) {
    List list;
    std::vector<std::uint32_t> plain;
    List other{1, 2, 3};
    for (int step = 0; step < 24; ++step) {
      const std::uint32_t value = random();
      switch (random() % 8) {
        case 0:
          list.clear();
          plain.clear();
          break;
        case 1:
          list.reserve(random() % 9);
          break;
        case 2: {
          List copy(list);
          list = std::move(copy);
          break;
        }
        case 3: {
          other = list;  // the copy is deep: changing one leaves the other
          List moved(std::move(other));
          EXPECT_TRUE(other.empty());
          EXPECT_EQ(moved, list);
          moved.push_back(value);
          EXPECT_FALSE(moved == list);
          other = std::move(moved);
          break;
        }
        case 4:
          list.emplace_back() = value;
          plain.emplace_back() = value;
          break;
        default:
          list.push_back(value);
          plain.push_back(value);
      }
      ASSERT_EQ(contents(list), plain);
      ASSERT_EQ(list.size(), plain.size());
      ASSERT_EQ(list.empty(), plain.empty());
      ASSERT_GE(list.capacity(), list.size());
      if (!plain.empty()) {
        ASSERT_EQ(list.back(), plain.back());
      }
    }
  }
}

}  // namespace
}  // namespace zodorov
