// A concurrent hash map split into shards, each a hash map behind its own reader-writer lock, so
// threads working on different keys rarely meet on one lock. No lock is held while the caller's
// code runs outside `visit`, and `visit` must not call back into the same map.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vozivo {

template <class Key, class Value, class Hash = std::hash<Key>>
class ShardedMap {
 public:
  /// Four shards per hardware thread, a power of two so a shard is picked by masking.
  static std::size_t default_shard_count() {
    return std::bit_ceil(std::max<std::size_t>(1, std::thread::hardware_concurrency()) * 4);
  }

  explicit ShardedMap(std::size_t shard_count = default_shard_count())
      : shard_count_(std::bit_ceil(std::max<std::size_t>(1, shard_count))),
        shards_(std::make_unique<Shard[]>(shard_count_)) {}

  /// Stores `value` under `key` unless the key is present (then nothing changes); whether it did.
  bool insert(Key key, Value value) {
    Shard& shard = shard_for(key);
    std::unique_lock guard(shard.lock);
    return shard.entries.try_emplace(std::move(key), std::move(value)).second;
  }

  /// Makes the value in place from `args` under `key` unless the key is present (then nothing
  /// changes); whether it did. For values that cannot move.
  template <class... Args>
  bool emplace(Key key, Args&&... args) {
    Shard& shard = shard_for(key);
    std::unique_lock guard(shard.lock);
    return shard.entries.try_emplace(std::move(key), std::forward<Args>(args)...).second;
  }

  /// Calls `visit(const Value&)` under the shard's shared lock when the key is present; whether it is.
  template <class Visit>
  bool visit(const Key& key, Visit&& visit) const {
    const Shard& shard = shard_for(key);
    std::shared_lock guard(shard.lock);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return false;
    std::forward<Visit>(visit)(it->second);
    return true;
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < shard_count_; ++i) {
      std::shared_lock guard(shards_[i].lock);
      total += shards_[i].entries.size();
    }
    return total;
  }

 private:
  struct alignas(64) Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<Key, Value, Hash> entries;
  };

  Shard& shard_for(const Key& key) const { return shards_[Hash{}(key) & (shard_count_ - 1)]; }

  std::size_t shard_count_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace vozivo
