// A reader-writer lock with upgradable reads whose shared side is re-entrant per thread.
//
// Why not boost::upgrade_mutex or std::shared_mutex: both let a waiting writer block new readers,
// so a thread that already reads and asks to read again (printing a type while it holds a type it
// looked up, a log callback that calls back into the engine) deadlocks as soon as another thread
// queues up to write. Here each thread counts its own shared holds: a thread that holds the lock in
// any mode takes it again for reading at once, while new readers still give way to a waiting
// writer, so writers are not starved.
//
// Modes: shared (many threads), upgradable (one thread, beside shared readers), exclusive (reached
// only by upgrading, once every other reader has left). A thread must not ask for the upgradable
// lock while it reads: it could never upgrade (it would wait for itself), so that is refused with
// std::logic_error at once instead of deadlocking later.
//
// A shared hold belongs to the thread that took it and must be released on that thread. The lock
// itself counts each reading thread's holds, so a thread keeps nothing of its own for it.
//
// Blocking waits go through a process-wide hook when one is installed. The Python binding installs
// one that releases the interpreter lock for the wait: the thread holding an engine lock may be
// running a log callable that needs the interpreter lock, so a waiter must not keep it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zodorov {

/// Runs `wait(context)`, a wait for an engine lock, around whatever the host must give up while a
/// thread blocks. The lock's internal state is not held during the call.
using BlockingWaitHook = void (*)(void (*wait)(void* context), void* context);

/// Installs the hook for every lock of the process (null: wait plainly). Install it before the
/// locks are used from several threads.
void set_blocking_wait_hook(BlockingWaitHook hook);

class ReentrantUpgradeLock {
 public:
  ReentrantUpgradeLock() = default;
  ReentrantUpgradeLock(const ReentrantUpgradeLock&) = delete;
  ReentrantUpgradeLock& operator=(const ReentrantUpgradeLock&) = delete;

  void lock_shared();
  void unlock_shared();

  /// One upgradable owner at a time; it coexists with readers. Throws std::logic_error when the
  /// calling thread holds the lock already (in any mode).
  void lock_upgrade();
  void unlock_upgrade();
  /// Upgradable to exclusive: blocks new readers and waits for the present ones to leave.
  void unlock_upgrade_and_lock();
  /// Exclusive back to upgradable.
  void unlock_and_lock_upgrade();

 private:
  // A thread with at least one shared hold, and how many it has.
  struct Reader {
    std::thread::id thread;
    std::uint32_t holds;
  };

  template <class Ready>
  void wait(std::unique_lock<std::mutex>& guard, Ready ready);
  void notify();
  // The calling thread's entry in `readers_`, or null; `mutex_` held.
  Reader* this_reader();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t waiters_ = 0;    // threads blocked in `changed_`; nobody to wake is the common case
  std::vector<Reader> readers_;  // a thread reads few locks at once and few threads read one
  std::thread::id owner_;        // the upgradable or exclusive owner
  bool exclusive_ = false;
  bool upgrading_ = false;  // the owner waits for readers to leave; new readers wait for it
};

/// A shared hold, released on destruction; copies take another (re-entrant) hold on this thread.
class SharedHold {
 public:
  SharedHold() = default;
  explicit SharedHold(ReentrantUpgradeLock& lock) : lock_(&lock) { lock.lock_shared(); }
  SharedHold(const SharedHold& other) : lock_(other.lock_) {
    if (lock_) lock_->lock_shared();
  }
  SharedHold(SharedHold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  SharedHold& operator=(SharedHold other) noexcept {
    std::swap(lock_, other.lock_);
    return *this;
  }
  ~SharedHold() { reset(); }

  /// Releases the hold early.
  void reset() {
    if (auto* lock = std::exchange(lock_, nullptr)) lock->unlock_shared();
  }

 private:
  ReentrantUpgradeLock* lock_ = nullptr;
};

/// An upgradable hold that remembers whether it is currently exclusive.
class UpgradeHold {
 public:
  explicit UpgradeHold(ReentrantUpgradeLock& lock) : lock_(lock) { lock.lock_upgrade(); }
  UpgradeHold(const UpgradeHold&) = delete;
  UpgradeHold& operator=(const UpgradeHold&) = delete;
  ~UpgradeHold() {
    if (exclusive_) lock_.unlock_and_lock_upgrade();
    lock_.unlock_upgrade();
  }

  void upgrade() {
    lock_.unlock_upgrade_and_lock();
    exclusive_ = true;
  }
  void downgrade() {
    lock_.unlock_and_lock_upgrade();
    exclusive_ = false;
  }

 private:
  ReentrantUpgradeLock& lock_;
  bool exclusive_ = false;
};

}  // namespace zodorov
