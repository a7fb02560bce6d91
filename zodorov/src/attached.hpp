// Attached functions: functions that other work (derivations, specialisations) hangs beside a
// function of a loaded module. Each loaded function carries a list of them, created empty; nothing in
// the engine core fills it yet.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "zodorov/src/modules/function.hpp"

namespace zodorov {

struct AttachedFunction {
  std::shared_ptr<const Function> function;
};

/// One attached function behind its own lock, shared by whoever works on it.
struct GuardedAttachedFunction {
  std::mutex lock;
  AttachedFunction value;
};

/// The attached functions of one function: a list behind a reader-writer lock.
class AttachedFunctions {
 public:
  using Record = std::shared_ptr<GuardedAttachedFunction>;

  void push(Record record) {
    std::unique_lock guard(lock_);
    records_.push_back(std::move(record));
  }
  /// The records as they are now.
  std::vector<Record> snapshot() const {
    std::shared_lock guard(lock_);
    return records_;
  }

 private:
  mutable std::shared_mutex lock_;
  std::vector<Record> records_;
};

}  // namespace zodorov
