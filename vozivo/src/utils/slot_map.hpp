// A slot map: values stored in numbered slots and reached through keys of a slot index and the
// slot's version, both 32 bits. Slot 0 is never used, so the first key issued is index 1, version 1;
// a version is odd while its slot is occupied. Nothing is ever removed (loaded modules stay until
// their instance ends), so slots are handed out in order and every version stays 1; the version is
// still checked, so a key never reaches a value it was not issued for.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vozivo {

/// What a slot-map key must offer: `index` and `version`, both 32-bit.
template <class Key>
concept SlotKey = requires(Key key) {
  Key{std::uint32_t{}, std::uint32_t{}};
  { key.index } -> std::convertible_to<std::uint32_t>;
  { key.version } -> std::convertible_to<std::uint32_t>;
};

template <SlotKey Key, class Value>
class SlotMap {
 public:
  /// The index of the null key, which no slot ever has.
  static constexpr std::uint32_t kNullIndex = std::numeric_limits<std::uint32_t>::max();

  SlotMap() { slots_.emplace_back(); }

  /// Issues the next key, makes the value with `make(key)` and stores it. Nothing when every index
  /// is taken; nothing is stored when `make` throws.
  template <class Make>
  std::optional<Key> try_insert_with_key(Make&& make) {
    if (slots_.size() >= kNullIndex) return std::nullopt;
    Key key{static_cast<std::uint32_t>(slots_.size()), 1};
    slots_.push_back(Slot{key.version, std::forward<Make>(make)(key)});
    return key;
  }

  /// The value under `key`, or null when the key names no occupied slot of this map.
  const Value* get(Key key) const {
    if (key.index == 0 || key.index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[key.index];
    if (slot.version != key.version || !slot.value) return nullptr;
    return &*slot.value;
  }

  std::size_t size() const { return slots_.size() - 1; }

 private:
  struct Slot {
    std::uint32_t version = 0;  // even: free
    std::optional<Value> value;
  };
  std::vector<Slot> slots_;
};

}  // namespace vozivo
