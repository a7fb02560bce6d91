#include "zodorov/src/utils/rwlock.hpp"

#include <algorithm>
#include <atomic>
#include <boost/container/small_vector.hpp>
#include <stdexcept>

namespace zodorov {

namespace {

// The shared holds of this thread, per lock. A thread holds few locks at once, so a short list
// searched linearly beats any map; an entry leaves the list when its count drops to zero, so a
// destroyed lock (which no thread may still hold) never leaves a stale entry behind.
struct Hold {
  const ReentrantUpgradeLock* lock;
  std::uint32_t count;
};
thread_local boost::container::small_vector<Hold, 4> this_thread_holds;

std::atomic<BlockingWaitHook> blocking_wait_hook{nullptr};

Hold* find_hold(const ReentrantUpgradeLock* lock) {
  auto it = std::find_if(this_thread_holds.begin(), this_thread_holds.end(),
                         [&](const Hold& hold) { return hold.lock == lock; });
  return it == this_thread_holds.end() ? nullptr : &*it;
}

}  // namespace

void set_blocking_wait_hook(BlockingWaitHook hook) {
  blocking_wait_hook.store(hook, std::memory_order_release);
}

template <class Ready>
void ReentrantUpgradeLock::wait(std::unique_lock<std::mutex>& guard, Ready ready) {
  auto block = [&](std::unique_lock<std::mutex>& held) {
    ++waiters_;
    changed_.wait(held, ready);
    --waiters_;
  };
  // The hook may block when it takes back what it gave up (the interpreter lock), so it runs with
  // `mutex_` released; once it returns the state is checked again, as another thread may have got
  // in first meanwhile.
  while (!ready()) {
    BlockingWaitHook hook = blocking_wait_hook.load(std::memory_order_acquire);
    if (hook == nullptr) return block(guard);
    guard.unlock();
    struct Context {
      ReentrantUpgradeLock* self;
      decltype(block)* wait;
    } context{this, &block};
    hook(
        [](void* opaque) {
          auto& waiting = *static_cast<Context*>(opaque);
          std::unique_lock held(waiting.self->mutex_);
          (*waiting.wait)(held);
        },
        &context);
    guard.lock();
  }
}

void ReentrantUpgradeLock::notify() {
  if (waiters_ > 0) changed_.notify_all();
}

void ReentrantUpgradeLock::lock_shared() {
  if (Hold* hold = find_hold(this)) {
    ++hold->count;
    return;
  }
  {
    std::unique_lock guard(mutex_);
    // The owner of the upgradable or exclusive lock reads at once: nobody can write before it
    // lets go, and making it wait for itself would deadlock.
    if (owner_ != std::this_thread::get_id()) wait(guard, [&] { return !exclusive_ && !upgrading_; });
    ++reader_threads_;
  }
  this_thread_holds.push_back(Hold{this, 1});
}

void ReentrantUpgradeLock::unlock_shared() {
  Hold* hold = find_hold(this);
  if (!hold) throw std::logic_error("shared lock released by a thread that does not hold it");
  if (--hold->count > 0) return;
  this_thread_holds.erase(this_thread_holds.begin() + (hold - this_thread_holds.data()));
  std::lock_guard guard(mutex_);
  if (--reader_threads_ == 0) notify();
}

void ReentrantUpgradeLock::lock_upgrade() {
  if (find_hold(this))
    throw std::logic_error("upgradable lock requested by a thread that holds the lock for reading");
  std::unique_lock guard(mutex_);
  const auto me = std::this_thread::get_id();
  if (owner_ == me) throw std::logic_error("upgradable lock requested twice by one thread");
  wait(guard, [&] { return owner_ == std::thread::id{}; });
  owner_ = me;
}

void ReentrantUpgradeLock::unlock_upgrade() {
  std::lock_guard guard(mutex_);
  owner_ = std::thread::id{};
  notify();
}

void ReentrantUpgradeLock::unlock_upgrade_and_lock() {
  if (find_hold(this)) throw std::logic_error("lock upgraded by a thread that holds it for reading");
  std::unique_lock guard(mutex_);
  upgrading_ = true;
  wait(guard, [&] { return reader_threads_ == 0; });
  upgrading_ = false;
  exclusive_ = true;
}

void ReentrantUpgradeLock::unlock_and_lock_upgrade() {
  std::lock_guard guard(mutex_);
  exclusive_ = false;
  notify();
}

}  // namespace zodorov
