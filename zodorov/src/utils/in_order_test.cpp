#include "zodorov/src/utils/in_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zodorov/src/utils/threads.hpp"

namespace zodorov {
namespace {

// What a thread keeps to itself: the thread that made it, which alone may use it.
struct Owned {
  std::thread::id owner = std::this_thread::get_id();
};

struct Stopped {
  std::size_t first;
  std::size_t states;
};

// `first_stop_in_order` over 1,000 items stopped by the ones in `stops`, each item's calls counted
// and every state checked to be used by the thread that made it only. With `helpers_fail`, no
// thread but the caller's gets memory for its state.
Stopped run(const std::set<std::size_t>& stops, unsigned threads, std::size_t chunk,
            bool helpers_fail = false) {
  constexpr std::size_t kItems = 1000;
  std::vector<std::atomic<int>> calls(kItems);
  std::atomic<std::size_t> states{0};
  const auto caller = std::this_thread::get_id();
  const std::size_t first = first_stop_in_order(
      kItems, threads, chunk,
      [&] {
        if (helpers_fail && std::this_thread::get_id() != caller) throw std::bad_alloc();
        ++states;
        return Owned{};
      },
      [&](Owned& state, std::size_t i) {
        EXPECT_EQ(state.owner, std::this_thread::get_id());
        ++calls[i];
        return !stops.contains(i);
      });
  for (std::size_t i = 0; i < first; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
  for (std::size_t i = first; i < kItems; ++i) EXPECT_LE(calls[i].load(), 1) << i;
  return Stopped{first, states.load()};
}

TEST(FirstStopInOrder, EachThreadKeepsItsOwnStateAndTheAnswerIsThePlainLoops) {
  const std::set<std::size_t> cases[] = {{}, {0}, {999}, {7, 8, 900}, {500, 3}, {17, 18, 19, 640}};
  for (const auto& stops : cases) {
    const std::size_t plain = stops.empty() ? 1000 : *stops.begin();
    const Stopped alone = run(stops, 1, 8);
    EXPECT_EQ(alone.first, plain);
    EXPECT_EQ(alone.states, 1u);
    for (unsigned threads : {2u, 8u}) {
      const Stopped spread = run(stops, threads, 8);
      EXPECT_EQ(spread.first, plain) << threads;
      EXPECT_LE(spread.states, threads);
    }
    // One chunk a part, as a loop over a few large parts runs.
    EXPECT_EQ(run(stops, 8, 1).first, plain);
    // With no thread to be had, the caller's does it all, with one state.
    RefuseThreads refuse;
    const Stopped refused = run(stops, 8, 8);
    EXPECT_EQ(refused.first, plain);
    EXPECT_EQ(refused.states, 1u);
    EXPECT_EQ(refuse.refused(), 1u);
  }
}

// A helper that cannot make its state leaves its part to the others, and the answer is the plain
// loop's; the caller's own failure to make one is the call's.
TEST(FirstStopInOrder, AHelperWithoutMemoryForItsStateLeavesItsPartToTheOthers) {
  for (const std::set<std::size_t>& stops : {std::set<std::size_t>{}, {640}}) {
    const Stopped alone = run(stops, 8, 8, true);
    EXPECT_EQ(alone.first, stops.empty() ? 1000u : 640u);
    EXPECT_EQ(alone.states, 1u);
  }
  EXPECT_THROW(
      first_stop_in_order(
          1000, 8, 8, []() -> int { throw std::bad_alloc(); }, [](int, std::size_t) { return true; }),
      std::bad_alloc);
}

TEST(FirstStopInOrder, TheFirstStopsExceptionIsRethrown) {
  for (unsigned threads : {1u, 8u}) {
    std::atomic<int> made{0};
    try {
      first_stop_in_order(
          1000, threads, 8, [&] { return ++made; },
          [&](int, std::size_t i) {
            if (i == 300) throw std::runtime_error("300");
            if (i == 600) throw std::runtime_error("600");
            return i != 700;
          });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& thrown) {
      EXPECT_STREQ(thrown.what(), "300");
    }
  }
}

}  // namespace
}  // namespace zodorov
