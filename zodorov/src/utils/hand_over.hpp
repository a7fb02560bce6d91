// The one way work passes between two threads here: a producer hands items to a consumer in order
// (lexed token chunks, body bytes for the compressor, decompressed pieces), holding at most a few at
// once, and their buffers come back to be filled again. Whatever the consumer sees is what it would
// have seen producing the items itself, the producer's failure included, at the same place.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "zodorov/src/utils/threads.hpp"

namespace zodorov {

/// Items handed from one producing thread to one consuming thread in order, at most `depth` of
/// them waiting at once. The consumer gives items back once used, and the producer fills those
/// again rather than new ones. A failure of the producer reaches the consumer after the items put
/// before it. Either side may cancel, and the other leaves at its next wait.
///
/// Everything an item holds, and everything the producer did before putting it, is the consumer's
/// to read once it has taken the item: the lock both sides take orders them.
template <class Item>
class HandOver {
 public:
  explicit HandOver(std::size_t depth) : depth_(depth) {}
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  /// Producer: waits for room, lets `fill(Item&)` fill an item given back earlier (or a new one)
  /// and hands it over. False, without calling `fill`, once cancelled.
  template <class Fill>
  bool put(Fill&& fill) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return cancelled_ || ready_.size() < depth_; });
      if (cancelled_) return false;
      if (!spare_.empty()) {
        item = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    fill(item);
    {
      const std::lock_guard lock(mutex_);
      ready_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  /// Producer: puts items filled by `fill(Item&)` until it returns false (with the last one
  /// filled) or the hand-over is cancelled, then ends. When `fill` throws, the exception ends the
  /// hand-over in its place.
  template <class Fill>
  void produce(Fill&& fill) {
    try {
      for (bool more = true; more && put([&](Item& item) { more = fill(item); });) {
      }
      end();
    } catch (...) {
      end(std::current_exception());
    }
  }

  /// Producer: no item follows; the consumer meets `failure`, when given, after the items before it.
  void end(std::exception_ptr failure = nullptr) {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }

  /// Consumer: the next item, waiting for it; nothing once the producer has ended and every item
  /// is taken, or once cancelled. The producer's failure is rethrown in place of the item it cut
  /// short, every time.
  std::optional<Item> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || ended_ || !ready_.empty(); });
    if (cancelled_) return std::nullopt;
    if (ready_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return std::nullopt;
    }
    std::optional<Item> item(std::move(ready_.front()));
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return item;
  }

  /// Consumer: an item taken and used, for the producer to fill again.
  void give_back(Item item) {
    const std::lock_guard lock(mutex_);
    spare_.push_back(std::move(item));
  }

  /// Either side: the other leaves at its next wait (`put` is false, `take` gives nothing), and so
  /// does every wait after it.
  void cancel() {
    {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }

  bool cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  const std::size_t depth_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // an item put or taken, the end, or a cancel
  std::deque<Item> ready_;
  std::vector<Item> spare_;
  bool ended_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

/// A hand-over and the one thread that feeds or drains it, owned together: the thread starts when
/// asked, and the owner cancels the hand-over before it joins the thread, so that a thread waiting
/// on it always leaves. An owner whose thread's work uses more than the hand-over stops it first
/// thing in its own destructor.
template <class Item>
class HandOverThread {
 public:
  explicit HandOverThread(std::size_t depth) : items_(depth) {}
  HandOverThread(const HandOverThread&) = delete;
  HandOverThread& operator=(const HandOverThread&) = delete;
  ~HandOverThread() { stop(); }

  HandOver<Item>& items() { return items_; }

  /// Runs `work` on a thread of its own; false when the system has no thread to give.
  template <class Work>
  bool start(Work&& work) {
    thread_ = start_thread(std::forward<Work>(work));
    return thread_.has_value();
  }
  bool started() const { return thread_.has_value(); }

  /// Waits for the thread, when one was started, to end of itself.
  void join() {
    if (thread_ && thread_->joinable()) thread_->join();
  }
  /// Cancels the hand-over and waits for the thread to leave.
  void stop() {
    items_.cancel();
    join();
  }

 private:
  HandOver<Item> items_;
  std::optional<std::jthread> thread_;
};

}  // namespace zodorov
