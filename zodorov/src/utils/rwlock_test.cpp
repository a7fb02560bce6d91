#include "zodorov/src/utils/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace zodorov {
namespace {

using namespace std::chrono_literals;

// Gives another thread a moment to get as far as it can; the tests then check it is still blocked.
// (A slow machine can only make a blocked thread look blocked, never the reverse.)
void settle() { std::this_thread::sleep_for(30ms); }

TEST(ReentrantUpgradeLock, ReadersCoexistWithTheUpgradableOwnerButNotWithExclusive) {
  ReentrantUpgradeLock lock;
  UpgradeHold owner(lock);
  std::atomic<bool> read{false};
  std::thread reader([&] {
    SharedHold hold(lock);
    read = true;
  });
  reader.join();
  EXPECT_TRUE(read);

  owner.upgrade();
  read = false;
  std::thread blocked([&] {
    SharedHold hold(lock);
    read = true;
  });
  settle();
  EXPECT_FALSE(read);
  owner.downgrade();
  blocked.join();
  EXPECT_TRUE(read);
}

TEST(ReentrantUpgradeLock, AThreadReadsAgainWhileAnUpgradeWaitsForIt) {
  ReentrantUpgradeLock lock;
  SharedHold first(lock);
  std::atomic<int> stage{0};
  std::thread writer([&] {
    UpgradeHold owner(lock);
    stage = 1;
    owner.upgrade();  // waits for the reader below
    stage = 2;
  });
  while (stage == 0) std::this_thread::yield();
  settle();
  EXPECT_EQ(stage, 1);

  // A new reader on another thread gives way to the waiting upgrade ...
  std::atomic<bool> other_read{false};
  std::thread other([&] {
    SharedHold hold(lock);
    other_read = true;
  });
  settle();
  EXPECT_FALSE(other_read);

  // ... but this thread, which already reads, reads again at once (copies are holds too).
  {
    SharedHold again(lock);
    SharedHold copy = again;
  }
  EXPECT_EQ(stage, 1);
  first.reset();
  writer.join();
  other.join();
  EXPECT_EQ(stage, 2);
  EXPECT_TRUE(other_read);
}

TEST(ReentrantUpgradeLock, OneUpgradableOwnerAtATime) {
  ReentrantUpgradeLock lock;
  std::atomic<bool> second{false};
  std::thread other;
  {
    UpgradeHold owner(lock);
    other = std::thread([&] {
      UpgradeHold hold(lock);
      second = true;
    });
    settle();
    EXPECT_FALSE(second);
    // The owner reads its own data without waiting.
    SharedHold read(lock);
  }
  other.join();
  EXPECT_TRUE(second);
}

TEST(ReentrantUpgradeLock, RefusesWhatWouldDeadlock) {
  ReentrantUpgradeLock lock;
  {
    SharedHold reading(lock);
    EXPECT_THROW(lock.lock_upgrade(), std::logic_error);
  }
  {
    UpgradeHold owner(lock);
    EXPECT_THROW(lock.lock_upgrade(), std::logic_error);
    SharedHold reading(lock);
    EXPECT_THROW(owner.upgrade(), std::logic_error);
  }
  EXPECT_THROW(lock.unlock_shared(), std::logic_error);
  // Still usable afterwards.
  UpgradeHold owner(lock);
  owner.upgrade();
}

// Stands in for the interpreter lock: the hook gives it up while a thread waits for an engine lock.
std::mutex host_lock;
std::atomic<int> hook_calls{0};
void release_host_lock_while_waiting(void (*wait)(void*), void* context) {
  ++hook_calls;
  host_lock.unlock();
  wait(context);
  host_lock.lock();
}

TEST(ReentrantUpgradeLock, AWaiterGivesUpTheHostLockThroughTheHook) {
  // The writer holds the engine lock and needs the host lock to finish (a log callable); the reader
  // holds the host lock and waits for the engine lock. Without the hook neither could go on.
  set_blocking_wait_hook(release_host_lock_while_waiting);
  hook_calls = 0;
  ReentrantUpgradeLock lock;
  std::atomic<bool> writing{false};
  std::unique_lock host(host_lock);
  std::thread writer([&] {
    UpgradeHold owner(lock);
    owner.upgrade();
    writing = true;
    std::lock_guard needs_host(host_lock);
  });
  while (!writing) std::this_thread::yield();
  { SharedHold read(lock); }
  host.unlock();
  writer.join();
  set_blocking_wait_hook(nullptr);
  EXPECT_GE(hook_calls, 1);

  // No contention, no hook.
  hook_calls = 0;
  set_blocking_wait_hook(release_host_lock_while_waiting);
  {
    UpgradeHold owner(lock);
    owner.upgrade();
  }
  SharedHold read(lock);
  set_blocking_wait_hook(nullptr);
  EXPECT_EQ(hook_calls, 0);
}

}  // namespace
}  // namespace zodorov
