// The interning type registry: each structurally distinct type is stored once under one Typeref.
//
// Locks: `types` (the forward map) and `hash_index` each have a reader-writer lock with upgradable
// reads (ReentrantUpgradeLock), always taken in that order. A lookup holds both as upgradable reads,
// so plain readers go on beside it; only the insertion of a new type takes them exclusively.
//
// A value returned by `get` comes with the shared guard of `types`. The guard is re-entrant on its
// thread: while holding it, the same thread may call `get`, `len`, `fmt` and `for_each` again even
// when another thread waits to insert. It must be released (keep a copy of what you need) before
// the same thread interns with `search_or_insert` or merges into this registry: an insertion has to
// wait for every reader, so that call throws std::logic_error rather than deadlock. Guards are
// released on the thread that took them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "zodorov/src/types/types.hpp"
#include "zodorov/src/utils/rwlock.hpp"

namespace zodorov {

/// Maps each identifier of one registry to the identifier of the equal type in another.
using IdMap = std::map<Typeref, Typeref>;

/// The forward map of a registry.
using TypeMap = std::map<Typeref, AnyType>;

/// `merge_with` found entries whose members are neither types of the other registry nor wildcards
/// (or that form a cycle), so they can never be interned.
struct UnresolvedTypes {
  std::vector<Typeref> entries;  // the entries left, in identifier order
  friend bool operator==(const UnresolvedTypes&, const UnresolvedTypes&) = default;
};

class TypeRegistry {
 public:
  /// The shared guard of `types`.
  using Guard = SharedHold;
  /// A registered type, readable while its guard is held.
  struct Borrowed {
    Guard guard;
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
  /// The identifier of the equal registered type, or nothing: `search_or_insert` without the
  /// insertion, under shared locks only, so readers on several threads do not wait for each other.
  std::optional<Typeref> search(const AnyType& type) const;
  /// The registered type, or nothing when `ref` is not a key (wildcards never are).
  std::optional<Borrowed> get(Typeref ref) const;
  /// The number of registered types.
  std::size_t len() const;
  /// Interns every type of `other` here; the map from its identifiers to ours. When some entries
  /// can never be interned (a member that is neither an entry of `other` nor a wildcard, or a
  /// cycle), nothing is interned and those entries are returned.
  [[nodiscard]] std::expected<IdMap, UnresolvedTypes> merge_with(const TypeRegistry& other);

  /// A displayable value: the type's text form, members resolved in this registry.
  struct Fmt {
    const TypeRegistry* registry;
    Typeref ref;
  };
  Fmt fmt(Typeref ref) const { return Fmt{this, ref}; }

  /// Calls `visit(const Typeref&, const AnyType&)` for every entry in identifier order, holding the
  /// shared lock of `types` throughout (the storage writer).
  template <class Visit>
  void for_each(Visit&& visit) const {
    using Target = std::remove_reference_t<Visit>;
    visit_entries([](const void* target, const Typeref& ref,
                     const AnyType& type) { (*static_cast<Target*>(const_cast<void*>(target)))(ref, type); },
                  std::addressof(visit));
  }

  /// An empty registry that stages types for `target` without changing it: a type `target` holds
  /// answers with its identifier there; a new one is kept here, under a placeholder identifier of
  /// its own, until `target.adopt_staged` registers it. Staging writes no log lines and takes
  /// nothing from `target`'s clock.
  static std::unique_ptr<TypeRegistry> staging_for(const TypeRegistry& target);
  /// Registers the types of `staged` (made by `staging_for(*this)`) in the order they were staged,
  /// each new one under an identifier issued now, and empties it: the map from each staged
  /// placeholder to the identifier its type is registered under.
  [[nodiscard]] IdMap adopt_staged(TypeRegistry& staged);

  /// Builds a registry from stored entries (the storage reader): random clock, zero node, the
  /// hash index rebuilt.
  static std::unique_ptr<TypeRegistry> from_entries(TypeMap entries);

 private:
  struct State;
  using EntryVisitor = void (*)(const void* target, const Typeref& ref, const AnyType& type);
  void visit_entries(EntryVisitor visitor, const void* target) const;
  Typeref issue_identifier();

  std::unique_ptr<State> state_;
  friend fmt::appender write_text(fmt::appender out, const Fmt& value);
};

/// Text of a type whose members are resolved in `types`, for code that already holds the locks.
struct AnyTypeFmt {
  const AnyType* type;
  const TypeMap* types;
};
struct StructTypeFmt {
  const StructType* type;
  const TypeMap* types;
};
inline AnyTypeFmt internal_fmt(const AnyType& type, const TypeMap& types) {
  return AnyTypeFmt{&type, &types};
}
inline StructTypeFmt internal_fmt(const StructType& type, const TypeMap& types) {
  return StructTypeFmt{&type, &types};
}

}  // namespace zodorov

ZV_DECLARE_TEXT(TypeRegistry::Fmt);  // i32, [ 4 x i32 ], packed {i8, ptr}, <unknown type uuid>
ZV_DECLARE_TEXT(AnyTypeFmt);
ZV_DECLARE_TEXT(StructTypeFmt);
