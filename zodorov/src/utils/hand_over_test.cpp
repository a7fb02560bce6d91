#include "zodorov/src/utils/hand_over.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zodorov/src/utils/threads.hpp"

namespace zodorov {
namespace {

TEST(HandOver, ItemsArriveInOrderNoMoreThanTheDepthAheadInBuffersGivenBack) {
  constexpr int kItems = 2000, kDepth = 3, kMarked = 64;
  HandOver<std::vector<int>> items(kDepth);
  std::atomic<int> filled{0};
  int refilled = 0;  // items filled in a buffer that the consumer gave back
  std::jthread producer([&] {
    items.produce([&](std::vector<int>& item) {
      refilled += item.capacity() >= kMarked;
      item.assign(1, filled);
      return ++filled < kItems;
    });
  });
  // Nothing taken yet: the producer fills as many as wait, and no more.
  while (filled.load() < kDepth) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(filled.load(), kDepth);
  for (int expected = 0; expected < kItems; ++expected) {
    std::optional<std::vector<int>> item = items.take();
    ASSERT_TRUE(item);
    ASSERT_EQ(*item, std::vector<int>{expected});
    item->reserve(kMarked);
    items.give_back(std::move(*item));
  }
  EXPECT_FALSE(items.take());
  producer.join();
  // Only the first few (those waiting, the one being filled, the one being read) needed new buffers.
  EXPECT_GE(refilled, kItems - kDepth - 2);
}

TEST(HandOver, TheProducersFailureComesAfterTheItemsBeforeIt) {
  HandOver<int> items(8);
  int next = 0;
  items.produce([&](int& item) {
    if (next == 3) throw std::runtime_error("cut short");
    item = next++;
    return true;
  });
  for (int expected = 0; expected < 3; ++expected) EXPECT_EQ(items.take(), expected);
  for (int again = 0; again < 2; ++again) EXPECT_THROW(items.take(), std::runtime_error);

  HandOver<int> ended(8);
  ended.produce([&](int& item) { return (item = 7) != 7; });
  EXPECT_EQ(ended.take(), 7);
  EXPECT_EQ(ended.take(), std::nullopt);
}

TEST(HandOver, CancellingMakesTheOtherSideLeaveItsWait) {
  // A producer waiting for room, and a consumer waiting for an item, each cancelled by the other
  // thread; a side that did not leave would hang the test.
  HandOver<int> full(1);
  std::atomic<int> put{0};
  std::jthread producer([&] { full.produce([&](int& item) { return (item = ++put) > 0; }); });
  while (put.load() < 1) std::this_thread::yield();
  full.cancel();
  producer.join();
  EXPECT_EQ(put.load(), 1);
  EXPECT_EQ(full.take(), std::nullopt);
  EXPECT_FALSE(full.put([](int&) { ADD_FAILURE() << "filled after the cancel"; }));

  HandOver<int> empty(1);
  std::optional<int> taken = 0;
  std::jthread consumer([&] { taken = empty.take(); });
  empty.cancel();
  consumer.join();
  EXPECT_EQ(taken, std::nullopt);
}

TEST(HandOverThread, ItsEndMakesTheThreadLeaveWhereverItWaits) {
  // A producer waiting for room and a consumer waiting for an item: each owner's end cancels before
  // it joins, or the test hangs. Without a thread, nothing waits.
  std::atomic<int> put{0};
  {
    HandOverThread<int> producing(1);
    ASSERT_TRUE(producing.start([&items = producing.items(), &put] {
      items.produce([&](int& item) { return (item = ++put) > 0; });
    }));
    while (put.load() < 1) std::this_thread::yield();
  }
  EXPECT_EQ(put.load(), 1);
  std::atomic<bool> left{false};
  {
    HandOverThread<int> consuming(1);
    ASSERT_TRUE(consuming.start([&items = consuming.items(), &left] { left = !items.take(); }));
  }
  EXPECT_TRUE(left.load());
  RefuseThreads refuse;
  HandOverThread<int> refused(1);
  EXPECT_FALSE(refused.start([] { ADD_FAILURE() << "ran without a thread"; }));
  EXPECT_FALSE(refused.started());
}

TEST(StartThread, RefusedWhileARefusalLivesAndCounted) {
  std::atomic<bool> ran{false};
  {
    RefuseThreads refuse;
    EXPECT_FALSE(start_thread([&] { ran = true; }));
    EXPECT_FALSE(start_thread([&] { ran = true; }));
    EXPECT_EQ(refuse.refused(), 2u);
  }
  EXPECT_FALSE(ran.load());
  std::optional<std::jthread> started = start_thread([&] { ran = true; });
  ASSERT_TRUE(started);
  started->join();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace zodorov
