// Work over many independent items (the functions of a module) spread over threads, where the caller
// must see what a plain loop over the items would have seen: which item stopped the loop first, and
// nothing of the items after it. Each item's result goes to a slot of its own, which the caller
// reads in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "zodorov/src/utils/threads.hpp"

namespace zodorov {

/// The threads a pass over a module may use: the machine's, at most eight.
inline unsigned pass_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }
/// The threads worth a pass that walks `instructions` instructions: below a few thousand, starting
/// threads costs more than the walk.
inline unsigned pass_threads(std::size_t instructions) { return instructions < 4096 ? 1 : pass_threads(); }

/// Runs `run(helper)` on `threads` threads, the calling one among them (`helper` false), and
/// returns when every one is done. Where the system has fewer threads to give, fewer run it: `run`
/// must share out its work.
template <class Run>
void run_on_threads(unsigned threads, const Run& run) {
  std::vector<std::jthread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (unsigned t = 1; t < threads; ++t) {
    std::optional<std::jthread> helper = start_thread([&run] { run(true); });
    if (!helper) break;  // the ones running, the caller's among them, share the rest
    helpers.push_back(std::move(*helper));
  }
  run(false);
}

/// The first index below `count` whose `work(state, index)` returns false, or `count` when none
/// does: the plain loop `for (i = 0; i < count && work(state, i); ++i)`, whose answer this is. With
/// `threads` above 1 the calls run on that many threads (the caller's among them) in chunks of
/// `chunk` indices; every index before the returned one has been worked exactly once, later ones at
/// most once. Each thread makes its own `state` with `make_state()` before its first call and
/// passes it to each of its calls: what items may share on one thread but threads may not (a
/// cache, a stack budget). When the first index that stops the loop stopped it by throwing, that
/// exception is rethrown, as the loop would. A helper thread that cannot make its state takes no
/// chunk and leaves the work to the others; the caller's own failure to make one is thrown.
template <class MakeState, class Work>
std::size_t first_stop_in_order(std::size_t count, unsigned threads, std::size_t chunk,
                                const MakeState& make_state, const Work& work) {
  if (threads < 2 || count <= chunk) {
    auto state = make_state();
    for (std::size_t i = 0; i < count; ++i)
      if (!work(state, i)) return i;
    return count;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stop{count};
  // The exception of the lowest index that threw: only that one can be the loop's answer.
  std::mutex thrown_lock;
  std::size_t thrown_at = count;
  std::exception_ptr thrown;
  auto lower_stop = [&](std::size_t i) {
    for (std::size_t seen = stop.load(); i < seen && !stop.compare_exchange_weak(seen, i);) {
    }
  };
  // Keeps what `work` throws, so nothing leaves it once a chunk is taken.
  auto share = [&](auto& state) noexcept {
    for (std::size_t start; (start = next.fetch_add(chunk)) < stop.load(std::memory_order_relaxed);) {
      for (std::size_t i = start, end = std::min(start + chunk, count); i < end && i < stop.load(); ++i) {
        try {
          if (work(state, i)) continue;
        } catch (...) {
          std::scoped_lock hold(thrown_lock);
          if (i < thrown_at) {
            thrown_at = i;
            thrown = std::current_exception();
          }
        }
        lower_stop(i);
      }
    }
  };
  run_on_threads(threads, [&](bool helper) {
    try {
      auto state = make_state();
      share(state);
    } catch (...) {
      // Only making the state can fail here. A helper took no chunk, and the others share its part.
      if (!helper) throw;
    }
  });
  const std::size_t first = stop.load();
  if (thrown && first == thrown_at) std::rethrow_exception(thrown);
  return first;
}

/// `first_stop_in_order` above for work that needs no state of its own: `work(index)`.
template <class Work>
std::size_t first_stop_in_order(std::size_t count, unsigned threads, std::size_t chunk, const Work& work) {
  struct NoState {};
  return first_stop_in_order(
      count, threads, chunk, [] { return NoState{}; }, [&](NoState&, std::size_t i) { return work(i); });
}

}  // namespace zodorov
