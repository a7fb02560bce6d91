#include "zodorov/src/utils/rwlock.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace zodorov {

namespace {

std::atomic<BlockingWaitHook> blocking_wait_hook{nullptr};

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

ReentrantUpgradeLock::Reader* ReentrantUpgradeLock::this_reader() {
  const auto me = std::this_thread::get_id();
  auto it = std::find_if(readers_.begin(), readers_.end(), [&](const Reader& r) { return r.thread == me; });
  return it == readers_.end() ? nullptr : &*it;
}

void ReentrantUpgradeLock::lock_shared() {
  std::unique_lock guard(mutex_);
  if (Reader* reader = this_reader()) {
    ++reader->holds;
    return;
  }
  // The owner of the upgradable or exclusive lock reads at once: nobody can write before it lets
  // go, and making it wait for itself would deadlock.
  const auto me = std::this_thread::get_id();
  if (owner_ != me) wait(guard, [&] { return !exclusive_ && !upgrading_; });
  readers_.push_back(Reader{me, 1});
}

void ReentrantUpgradeLock::unlock_shared() {
  std::lock_guard guard(mutex_);
  Reader* reader = this_reader();
  if (!reader) throw std::logic_error("shared lock released by a thread that does not hold it");
  if (--reader->holds > 0) return;
  *reader = readers_.back();
  readers_.pop_back();
  if (readers_.empty()) notify();
}

void ReentrantUpgradeLock::lock_upgrade() {
  std::unique_lock guard(mutex_);
  if (this_reader())
    throw std::logic_error("upgradable lock requested by a thread that holds the lock for reading");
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
  std::unique_lock guard(mutex_);
  if (this_reader()) throw std::logic_error("lock upgraded by a thread that holds it for reading");
  upgrading_ = true;
  wait(guard, [&] { return readers_.empty(); });
  upgrading_ = false;
  exclusive_ = true;
}

void ReentrantUpgradeLock::unlock_and_lock_upgrade() {
  std::lock_guard guard(mutex_);
  exclusive_ = false;
  notify();
}

}  // namespace zodorov
