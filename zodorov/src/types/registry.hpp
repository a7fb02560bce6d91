// The interning type registry: each structurally distinct type is stored once under one Typeref.
//
// Locks: `types` (the forward map) and `hash_index` each have a reader-writer lock with upgradable
// reads, always taken in that order. A lookup holds both as upgradable reads, so plain readers go on
// beside it; only the insertion of a new type takes them exclusively. A value returned by `get`
// comes with the shared guard of `types`: release it (keep a copy) before interning, because
// interning a new type upgrades to exclusive.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "zodorov/src/types/types.hpp"

namespace zodorov {

/// Maps each identifier of one registry to the identifier of the equal type in another.
using IdMap = std::map<Typeref, Typeref>;

/// `merge_with` found entries whose members are neither types of the other registry nor wildcards
/// (or that form a cycle), so they can never be interned.
struct UnresolvedTypes {
  std::vector<Typeref> entries;  // the entries left, in identifier order
};

class TypeRegistry {
 public:
  class Guard;  // the shared guard of `types` (registry.cpp)
  /// A registered type, readable while its guard is held.
  struct Borrowed {
    std::shared_ptr<Guard> guard;
    const AnyType* type = nullptr;
    const AnyType& operator*() const { return *type; }
    const AnyType* operator->() const { return type; }
  };

  /// An empty registry whose identifiers use `clock` as the start of their clock sequence and
  /// `node` as their node bytes.
  explicit TypeRegistry(std::uint16_t clock = 0, std::array<std::uint8_t, 6> node = {});
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;
  ~TypeRegistry();

  /// The identifier of the equal registered type, issuing a new one when there is none.
  /// A primary wildcard returns its encoded identifier and touches nothing.
  Typeref search_or_insert(AnyType type);
  /// The registered type, or nothing when `ref` is not a key (wildcards never are).
  std::optional<Borrowed> get(Typeref ref) const;
  /// The number of registered types.
  std::size_t len() const;
  /// Interns every type of `other` here; the map from its identifiers to ours.
  std::expected<IdMap, UnresolvedTypes> merge_with(const TypeRegistry& other);

  /// A displayable value: the type's text form, members resolved in this registry.
  struct Fmt {
    const TypeRegistry* registry;
    Typeref ref;
  };
  Fmt fmt(Typeref ref) const { return Fmt{this, ref}; }

  /// Visits every entry in identifier order under the shared lock of `types` (the storage writer).
  template <class Visit>
  void for_each(Visit&& visit) const;

  /// Builds a registry from stored entries (the storage reader): random clock, zero node, the
  /// hash index rebuilt.
  static std::unique_ptr<TypeRegistry> from_entries(std::map<Typeref, AnyType> entries);

 private:
  struct State;
  std::unique_ptr<State> state_;
  friend fmt::appender write_text(fmt::appender out, const Fmt& value);
};

}  // namespace zodorov

template <>
struct fmt::formatter<zodorov::TypeRegistry::Fmt> : zodorov::TextFormatter<zodorov::TypeRegistry::Fmt> {};
namespace zodorov {
fmt::appender write_text(fmt::appender out, const TypeRegistry::Fmt& value);
}
