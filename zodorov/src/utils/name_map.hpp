// A map keyed by value name, for the passes that look up every operand of a function: verification
// and renumbering (a definition's position) and the type checker (a value's type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zodorov/src/utils/name.hpp"

namespace zodorov {

/// Values by `Name`. Parsed and renumbered functions name their values 0..N-1, so names below a
/// bound proportional to the entries made so far index a flat table; names spread further apart
/// (hand-built, stored or hostile input) go to a hash map, which keeps memory proportional to the
/// number of entries whatever the names are.
template <class V>
class NameMap {
 public:
  /// The value of `name`, or null when it has none.
  const V* find(Name name) const {
    if (name.value < dense_.size() && dense_[name.value]) [[likely]]
      return &*dense_[name.value];
    if (sparse_.empty()) return nullptr;
    auto found = sparse_.find(name.value);
    return found == sparse_.end() ? nullptr : &found->second;
  }
  /// Gives `name` its first value; false (and no change) when it has one already.
  bool insert(Name name, V value) {
    if (find(name)) return false;
    add(name, std::move(value));
    return true;
  }
  /// Gives `name` a value, replacing the one it has.
  void assign(Name name, V value) {
    if (const V* present = find(name))
      *const_cast<V*>(present) = std::move(value);
    else
      add(name, std::move(value));
  }

 private:
  void add(Name name, V value) {
    ++entries_;
    if (name.value < 4 * entries_ + 64) {
      if (name.value >= dense_.size()) dense_.resize(std::size_t{name.value} + 1);
      dense_[name.value] = std::move(value);
    } else {
      sparse_.emplace(name.value, std::move(value));
    }
  }

  std::vector<std::optional<V>> dense_;
  std::unordered_map<std::uint32_t, V> sparse_;
  std::size_t entries_ = 0;
};

}  // namespace zodorov
