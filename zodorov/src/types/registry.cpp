#include "zodorov/src/types/registry.hpp"

#include <algorithm>
#include <atomic>
#include <boost/container/small_vector.hpp>
#include <cstring>
#include <ranges>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "zodorov/src/utils/log.hpp"
#include "zodorov/src/utils/siphash.hpp"

namespace zodorov {

namespace {

constexpr std::string_view kLogTarget = "zodorov::types";

// Collisions are rare, so a bucket keeps its first identifier inline and allocates only on one.
using HashBucket = boost::container::small_vector<Typeref, 1>;

// ---- Structural hash --------------------------------------------------------------------------
// Each variant's index, then the fields in declaration order, read from the records' field lists so
// that a field added to a type takes part in its identity; numbers and enumerations go in
// little-endian at their own width, sequences carry their u64 length first and members are hashed
// by identifier, so hashing is shallow like the comparison it guards. The
// bytes are gathered first and hashed in one go, which keeps SipHash on its whole-block path.

class HashInput {
 public:
  void bytes(const void* data, std::size_t size) {
    if (used_ + size > sizeof buffer_) flush();
    if (size > sizeof buffer_) return hasher_.write(data, size);
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }
  template <class Unsigned>
  void number(Unsigned value) {  // little-endian, the same on every host
    std::uint8_t encoded[sizeof value];
    for (std::size_t i = 0; i < sizeof value; ++i) encoded[i] = static_cast<std::uint8_t>(value >> (8 * i));
    bytes(encoded, sizeof encoded);
  }
  std::uint64_t hash() {
    flush();
    return hasher_.finish();
  }

 private:
  void flush() {
    hasher_.write(buffer_, used_);
    used_ = 0;
  }

  SipHasher13 hasher_;
  std::uint8_t buffer_[128];
  std::size_t used_ = 0;
};

template <class T>
constexpr bool kIsVariant = false;
template <class... Alternatives>
constexpr bool kIsVariant<std::variant<Alternatives...>> = true;
template <class T>
constexpr bool kIsUnaligned = false;
template <class T>
constexpr bool kIsUnaligned<Unaligned<T>> = true;
template <class T>
constexpr bool kIsVector = false;
template <class T>
constexpr bool kIsVector<std::vector<T>> = true;

template <class T>
void feed(HashInput& input, const T& value) {
  if constexpr (std::is_same_v<T, Uuid>) {
    input.bytes(value.bytes.data(), value.bytes.size());
  } else if constexpr (std::is_enum_v<T>) {
    input.number(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    input.number(std::uint8_t{value});
  } else if constexpr (std::is_unsigned_v<T>) {
    input.number(value);
  } else if constexpr (kIsUnaligned<T>) {
    feed(input, typename T::value_type{value});
  } else if constexpr (kIsVariant<T>) {
    input.number(static_cast<std::uint8_t>(value.index()));
    std::visit([&](const auto& alternative) { feed(input, alternative); }, value);
  } else if constexpr (kIsVector<T>) {
    input.number(std::uint64_t{value.size()});
    for (const auto& item : value) feed(input, item);
  } else {
    static_assert(std::is_empty_v<T> || FieldRecord<T>, "a type record lists its fields");
    if constexpr (FieldRecord<T>)
      for_each_field(value, [&](std::string_view, const auto& field) { feed(input, field); });
  }
}

std::uint64_t hash_type(const AnyType& type) {
  HashInput input;
  feed(input, type);
  return input.hash();
}

// ---- Text of registered types -----------------------------------------------------------------
// Members are printed with an explicit stack, since a registry read from storage may nest types
// deeper than the call stack allows. Shared members make the text of a small registry exponential
// in its size, and a broken one may even be cyclic, so after kMaxPrintedTypes types the text ends
// with "..." instead of growing without bound.

constexpr std::size_t kMaxPrintedTypes = std::size_t{1} << 20;

class TypePrinter {
 public:
  TypePrinter(fmt::appender out, const TypeMap& types) : out_(out), types_(types) {}

  template <class Root>
  fmt::appender print(const Root& root) {
    if (enter(root)) run();
    return out_;
  }

 private:
  // An aggregate being printed: `next` counts the members written so far.
  struct Frame {
    const ArrayType* array;
    const StructType* aggregate;
    std::size_t next;
  };

  void run() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.array) {
        if (frame.next++ == 0) {
          if (!member(frame.array->element)) return;
        } else {
          out_ = fmt::format_to(out_, " ]");
          stack_.pop_back();
        }
        continue;
      }
      const auto& members = frame.aggregate->elements;
      if (frame.next == members.size()) {
        *out_++ = '}';
        stack_.pop_back();
        continue;
      }
      if (frame.next > 0) out_ = fmt::format_to(out_, ", ");
      if (!member(members[frame.next++])) return;
    }
  }

  // Each enter prints a primary type at once and opens a frame for an aggregate; false once the
  // budget is spent.
  bool spend() {
    if (++printed_ <= kMaxPrintedTypes) return true;
    out_ = fmt::format_to(out_, "...");
    return false;
  }
  bool enter(const PrimaryType& type) {
    if (!spend()) return false;
    out_ = write_text(out_, type);
    return true;
  }
  bool enter(const ArrayType& type) {
    if (!spend()) return false;
    out_ = fmt::format_to(out_, "[ {} x ", type.count);
    stack_.push_back(Frame{&type, nullptr, 0});
    return true;
  }
  bool enter(const StructType& type) {
    if (!spend()) return false;
    if (type.packed) out_ = fmt::format_to(out_, "packed ");
    *out_++ = '{';
    stack_.push_back(Frame{nullptr, &type, 0});
    return true;
  }
  bool enter(const AnyType& type) {
    return std::visit([&](const auto& alternative) { return enter(alternative); }, type);
  }

  bool member(Typeref ref) {
    if (auto wildcard = ref.wildcard_number()) {
      out_ = write_wildcard_name(out_, *wildcard);
      return true;
    }
    auto entry = types_.find(ref);
    if (entry == types_.end()) throw std::logic_error(fmt::format("type member {} is not registered", ref));
    return enter(entry->second);
  }

  fmt::appender out_;
  const TypeMap& types_;
  std::size_t printed_ = 0;
  boost::container::small_vector<Frame, 8> stack_;
};

}  // namespace

fmt::appender write_text(fmt::appender out, const AnyTypeFmt& value) {
  return TypePrinter(out, *value.types).print(*value.type);
}

fmt::appender write_text(fmt::appender out, const StructTypeFmt& value) {
  return TypePrinter(out, *value.types).print(*value.type);
}

// ---- The registry -----------------------------------------------------------------------------

struct TypeRegistry::State {
  mutable ReentrantUpgradeLock types_lock;
  TypeMap types;
  mutable ReentrantUpgradeLock hash_index_lock;
  std::map<std::uint64_t, HashBucket> hash_index;
  mutable std::atomic<std::uint16_t> clock;
  std::array<std::uint8_t, 6> node_id;
  const TypeRegistry* target = nullptr;  // the registry this one stages types for
  std::uint64_t staged_count = 0;        // types staged so far; written under the exclusive locks

  /// The entry of `bucket` equal to `type`; the caller holds both locks.
  std::optional<Typeref> find_equal(const HashBucket& bucket, const AnyType& type) const {
    for (const Typeref& candidate : bucket) {
      auto entry = types.find(candidate);
      if (entry == types.end())
        throw std::logic_error(fmt::format("hash index lists {}, which is not a registered type", candidate));
      if (entry->second == type) return candidate;
    }
    return std::nullopt;
  }
};

TypeRegistry::TypeRegistry(std::uint16_t clock, std::array<std::uint8_t, 6> node)
    : state_(std::make_unique<State>()) {
  state_->clock.store(clock);
  state_->node_id = node;
}

TypeRegistry::~TypeRegistry() = default;

Typeref TypeRegistry::issue_identifier() {
  // A staging registry numbers its types in the order they are staged, and nothing else: its
  // identifiers are placeholders that adoption replaces, so they take no value of the target's
  // clock (whose sequence is stored) and read no wall clock (whose steps would reorder them).
  // Version 0, the position big-endian in the low bytes: identifier order is staging order, and
  // no identifier a registry issues (version 6) or a wildcard can be equal to one.
  if (state_->target != nullptr) {
    Uuid staged;
    const std::uint64_t position = state_->staged_count++;
    for (std::size_t i = 0; i < 8; ++i) staged.bytes[15 - i] = static_cast<std::uint8_t>(position >> (8 * i));
    return Typeref{staged};
  }
  const std::uint16_t sequence = state_->clock.fetch_add(1);
  return Typeref{Uuid::v6(Uuid::v6_timestamp_now(), sequence, state_->node_id)};
}

Typeref TypeRegistry::search_or_insert(AnyType type) {
  if (const auto* primary = std::get_if<PrimaryType>(&type))
    if (const auto* wildcard = std::get_if<WildcardType>(primary)) return Typeref::wildcard(wildcard->number);

  const std::uint64_t hash = hash_type(type);
  State& state = *state_;
  UpgradeHold types_hold(state.types_lock);
  UpgradeHold index_hold(state.hash_index_lock);

  auto bucket = state.hash_index.find(hash);
  if (bucket != state.hash_index.end())
    if (auto found = state.find_equal(bucket->second, type)) return *found;
  // A staging registry is asked for the types of its text again and again, its target's once.
  if (state.target != nullptr)
    if (auto found = state.target->search(type)) return *found;

  types_hold.upgrade();
  index_hold.upgrade();
  // A clock stepping back while the 14-bit sequence wraps could repeat an identifier; never let
  // it replace a registered type.
  Typeref fresh = issue_identifier();
  while (state.types.contains(fresh)) fresh = issue_identifier();

  // Diagnostics come before any change, so a throwing sink leaves both maps untouched. Staged
  // types are not registered yet: their lines are written when they are.
  if (state.target == nullptr) {
    const auto type_text = internal_fmt(type, state.types);
    if (bucket != state.hash_index.end()) {
      ZV_LOG(log::Level::Info, kLogTarget,
             "Detected an hash collision on hash 0x{:016x}. The following types collided:\n{}", hash,
             fmt::join(bucket->second | std::views::transform([&](const Typeref& ref) {
                         return fmt::format(" - {} -> {}", ref,
                                            internal_fmt(state.types.at(ref), state.types));
                       }),
                       "\n"));
      ZV_LOG(log::Level::Debug, kLogTarget, "Inverse lookup updated for hash 0x{:016x}: [{}] (type {})", hash,
             fmt::join(bucket->second, ", "), type_text);
    } else {
      ZV_LOG(log::Level::Debug, kLogTarget, "New type encountered {}. Registered with UUID {}.", type_text,
             fresh);
    }
  }

  auto inserted = state.types.emplace(fresh, std::move(type)).first;
  try {
    if (bucket != state.hash_index.end())
      bucket->second.push_back(fresh);
    else
      state.hash_index.emplace(hash, HashBucket{fresh});
  } catch (...) {
    state.types.erase(inserted);
    throw;
  }
  index_hold.downgrade();
  types_hold.downgrade();
  return fresh;
}

std::unique_ptr<TypeRegistry> TypeRegistry::staging_for(const TypeRegistry& target) {
  auto staging = std::make_unique<TypeRegistry>();
  staging->state_->target = &target;
  return staging;
}

std::optional<Typeref> TypeRegistry::search(const AnyType& type) const {
  if (const auto* primary = std::get_if<PrimaryType>(&type))
    if (const auto* wildcard = std::get_if<WildcardType>(primary)) return Typeref::wildcard(wildcard->number);
  const std::uint64_t hash = hash_type(type);
  const State& state = *state_;
  Guard types_guard(state.types_lock);
  Guard index_guard(state.hash_index_lock);
  auto bucket = state.hash_index.find(hash);
  if (bucket == state.hash_index.end()) return std::nullopt;
  return state.find_equal(bucket->second, type);
}

std::optional<TypeRegistry::Borrowed> TypeRegistry::get(Typeref ref) const {
  if (ref.is_wildcard()) return std::nullopt;
  Guard guard(state_->types_lock);
  auto entry = state_->types.find(ref);
  if (entry == state_->types.end()) return std::nullopt;
  return Borrowed{std::move(guard), &entry->second};
}

std::size_t TypeRegistry::len() const {
  Guard guard(state_->types_lock);
  return state_->types.size();
}

void TypeRegistry::visit_entries(EntryVisitor visitor, const void* target) const {
  Guard guard(state_->types_lock);
  for (const auto& [ref, type] : state_->types) visitor(target, ref, type);
}

fmt::appender write_text(fmt::appender out, const TypeRegistry::Fmt& value) {
  if (auto wildcard = value.ref.wildcard_number()) return write_wildcard_name(out, *wildcard);
  const auto& state = *value.registry->state_;
  TypeRegistry::Guard guard(state.types_lock);
  auto entry = state.types.find(value.ref);
  if (entry == state.types.end()) return fmt::format_to(out, "<unknown type {}>", value.ref);
  return write_text(out, internal_fmt(entry->second, state.types));
}

std::unique_ptr<TypeRegistry> TypeRegistry::from_entries(TypeMap entries) {
  std::uint16_t clock = 0;
  fill_random(&clock, sizeof clock);
  auto registry = std::make_unique<TypeRegistry>(clock);
  for (const auto& [ref, type] : entries) registry->state_->hash_index[hash_type(type)].push_back(ref);
  registry->state_->types = std::move(entries);
  return registry;
}

// ---- Merging ----------------------------------------------------------------------------------
// Types are interned in the order that repeated passes over the other registry's entries (in
// identifier order) would take them: an entry is taken in the first pass in which each of its
// members was taken in an earlier pass, or earlier in the same pass. Rather than re-scanning, each
// entry's pass is computed once in topological order:
//   pass(e) = max over members m of (pass(m) if m sorts before e, else pass(m) + 1), at least 1,
// and the entries are then interned by (pass, position), which gives the same identifiers in the
// same order in time linear in the size of the registry, however it is ordered. Entries that never
// become ready (a missing member, or a cycle) are reported before anything is interned.

namespace {

std::span<const Typeref> members_of(const AnyType& type) {
  if (const auto* array = std::get_if<ArrayType>(&type)) return {&array->element, 1};
  if (const auto* aggregate = std::get_if<StructType>(&type)) return aggregate->elements;
  return {};
}

Typeref* first_member(AnyType& type) {
  if (auto* array = std::get_if<ArrayType>(&type)) return &array->element;
  if (auto* aggregate = std::get_if<StructType>(&type)) return aggregate->elements.data();
  return nullptr;
}

}  // namespace

std::expected<IdMap, UnresolvedTypes> TypeRegistry::merge_with(const TypeRegistry& other) {
  if (&other == this) {
    // Every type maps to itself; interning would need the lock this merge reads under.
    IdMap identity;
    for_each([&](const Typeref& ref, const AnyType&) { identity.emplace_hint(identity.end(), ref, ref); });
    return identity;
  }

  const State& source = *other.state_;
  Guard guard(source.types_lock);
  std::vector<std::pair<Typeref, AnyType>> work(source.types.begin(), source.types.end());
  const std::size_t count = work.size();

  std::unordered_map<Typeref, std::size_t> position;
  position.reserve(count);
  for (std::size_t i = 0; i < count; ++i) position.emplace(work[i].first, i);

  // users[m] lists, once per occurrence, the entries that name entry m as a member.
  std::vector<std::size_t> waiting(count, 0), pass(count, 1), user_start(count + 1, 0), users;
  for (std::size_t i = 0; i < count; ++i)
    for (const Typeref& member : members_of(work[i].second)) {
      if (member.is_wildcard()) continue;
      ++waiting[i];  // a member that is not an entry keeps it waiting for good
      if (auto found = position.find(member); found != position.end()) ++user_start[found->second + 1];
    }
  for (std::size_t i = 0; i < count; ++i) user_start[i + 1] += user_start[i];
  users.resize(user_start[count]);
  {
    std::vector<std::size_t> fill(user_start.begin(), user_start.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
      for (const Typeref& member : members_of(work[i].second)) {
        if (member.is_wildcard()) continue;
        if (auto found = position.find(member); found != position.end()) users[fill[found->second]++] = i;
      }
  }

  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < count; ++i)
    if (waiting[i] == 0) ready.push_back(i);
  std::size_t max_pass = 1;
  for (std::size_t next = 0; next < ready.size(); ++next) {
    const std::size_t member = ready[next];
    for (std::size_t u = user_start[member]; u < user_start[member + 1]; ++u) {
      const std::size_t user = users[u];
      pass[user] = std::max(pass[user], member < user ? pass[member] : pass[member] + 1);
      if (--waiting[user] == 0) {
        max_pass = std::max(max_pass, pass[user]);
        ready.push_back(user);
      }
    }
  }

  if (ready.size() < count) {
    UnresolvedTypes unresolved;
    for (std::size_t i = 0; i < count; ++i)
      if (waiting[i] > 0) unresolved.entries.push_back(work[i].first);
    return std::unexpected(std::move(unresolved));
  }

  // Bucket by pass; positions stay ascending within a pass.
  std::vector<std::size_t> pass_start(max_pass + 2, 0), order(count);
  for (std::size_t i = 0; i < count; ++i) ++pass_start[pass[i] + 1];
  for (std::size_t p = 1; p <= max_pass; ++p) pass_start[p + 1] += pass_start[p];
  for (std::size_t i = 0; i < count; ++i) order[pass_start[pass[i]]++] = i;

  IdMap map;
  for (std::size_t i : order) {
    auto& [old_ref, type] = work[i];
    Typeref* members = first_member(type);
    for (std::size_t m = 0, n = members_of(type).size(); m < n; ++m)
      if (auto mapped = map.find(members[m]); mapped != map.end()) members[m] = mapped->second;
    map.emplace(old_ref, search_or_insert(std::move(type)));
  }
  return map;
}

IdMap TypeRegistry::adopt_staged(TypeRegistry& staged) {
  if (staged.state_->target != this) throw std::logic_error("adopting types staged for another registry");
  // Staged identifiers ascend in the order of staging, and every type was staged after its
  // members, so taking them in identifier order registers them as interning them directly would
  // have: in the same order, members first, each new one under the next identifier issued here.
  TypeMap entries = std::move(staged.state_->types);
  staged.state_->types.clear();
  staged.state_->hash_index.clear();
  IdMap adopted;
  for (auto& [ref, type] : entries) {
    Typeref* members = first_member(type);
    for (std::size_t m = 0, n = members_of(type).size(); m < n; ++m)
      if (auto found = adopted.find(members[m]); found != adopted.end()) members[m] = found->second;
    adopted.emplace_hint(adopted.end(), ref, search_or_insert(std::move(type)));
  }
  return adopted;
}

}  // namespace zodorov
