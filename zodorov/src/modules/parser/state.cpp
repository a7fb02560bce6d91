#include "zodorov/src/modules/parser/state.hpp"

#include <algorithm>
#include <variant>

namespace zodorov::parser {

Uuid PendingNames::placeholder(std::string_view name) {
  if (auto found = index_.find(name); found != index_.end()) return entries_[found->second].second;
  return adopt(name, Uuid::new_v4());
}

Uuid PendingNames::adopt(std::string_view name, Uuid proposed) {
  const auto [found, inserted] = index_.emplace(name, entries_.size());
  if (!inserted) return entries_[found->second].second;
  return entries_.emplace_back(std::string(name), proposed).second;
}

Uuid FunctionResolver::operator()(std::string_view name, bool external) {
  if (!by_name_) {
    // Maps keep the first entry of a key, and both tables are walked in UUID order, so each name
    // answers as `Module::find_function_uuid_by_name` would.
    auto& tables = by_name_.emplace();
    for (const auto& [uuid, function] : module_.functions)
      if (function && function->name) tables[0].emplace(*function->name, uuid);
    for (const auto& [uuid, function] : module_.external_functions) tables[1].emplace(function.name, uuid);
  }
  const auto& known = (*by_name_)[external];
  if (auto found = known.find(name); found != known.end()) return found->second;
  return pending_[external]->placeholder(name);
}

// A key per integer width, float kind and the pointer type; other types go to the registry.
std::optional<std::uint64_t> State::basic_key(const AnyType& type) {
  if (const auto* primary = std::get_if<PrimaryType>(&type)) {
    if (const auto* itype = std::get_if<IType>(primary)) return itype->num_bits;
    if (const auto* ftype = std::get_if<FType>(primary))
      return (std::uint64_t{1} << 32) | static_cast<std::uint8_t>(*ftype);
    if (std::holds_alternative<PtrType>(*primary)) return std::uint64_t{2} << 32;
  }
  return std::nullopt;
}

Typeref State::intern(AnyType type) {
  const std::optional<std::uint64_t> key = basic_key(type);
  TypeRegistry& target = staged_ ? *staged_ : registry;
  if (!key) return target.search_or_insert(std::move(type));
  if (auto found = basic_types_.find(*key); found != basic_types_.end()) return found->second;
  const Typeref ref = target.search_or_insert(std::move(type));
  basic_types_.emplace(*key, ref);
  return ref;
}

std::optional<Typeref> State::interned(const AnyType& type) {
  const std::optional<std::uint64_t> key = basic_key(type);
  if (key)
    if (auto found = basic_types_.find(*key); found != basic_types_.end()) return found->second;
  // A staging registry answers with its own types and, failing that, with its target's.
  std::optional<Typeref> ref = staged_ ? staged_->search(type) : std::nullopt;
  if (!ref) ref = registry.search(type);
  // Remembering the answer changes nothing `intern` would answer.
  if (ref && key) basic_types_.emplace(*key, *ref);
  return ref;
}

void State::stage_types() {
  if (!staged_) staged_ = TypeRegistry::staging_for(registry);
}

IdMap State::commit_staged() {
  if (!staged_) return {};
  IdMap moved = registry.adopt_staged(*staged_);
  staged_.reset();
  basic_types_.clear();
  return moved;
}

namespace {

constexpr std::size_t block_size = 4096;

// FNV-1a, finished by a multiplication so that the low bits, which pick the slot, depend on every
// byte: names are short and differ mostly in their last characters.
std::uint64_t hash_name(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char ch : text) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
  return (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ULL;
}

}  // namespace

std::uint32_t Numbering::number(std::string_view text) {
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t hash = hash_name(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = Slot{keep(text), hash, count_, true};
      return count_++;
    }
    if (slot.hash == hash && slot.text == text) return slot.number;
  }
}

void Numbering::clear() {
  // A table grown for a large function is not carried on to the small ones after it.
  if (slots_.size() > 64 && static_cast<std::size_t>(count_) * 8 < slots_.size()) {
    slots_.assign(64, Slot{});
  } else {
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }
  count_ = 0;
  block_ = 0;
  used_ = 0;
  long_names_.clear();
}

std::string_view Numbering::keep(std::string_view text) {
  char* at = nullptr;
  if (text.size() > block_size) {
    at = long_names_.emplace_back(std::make_unique<char[]>(text.size())).get();
  } else {
    if (blocks_.empty()) {
      blocks_.push_back(std::make_unique<char[]>(block_size));
    } else if (used_ + text.size() > block_size) {
      ++block_;
      used_ = 0;
      if (block_ == blocks_.size()) blocks_.push_back(std::make_unique<char[]>(block_size));
    }
    at = blocks_[block_].get() + used_;
    used_ += text.size();
  }
  std::copy(text.begin(), text.end(), at);
  return {at, text.size()};
}

void Numbering::grow() {
  const std::size_t size = std::max<std::size_t>(64, slots_.size() * 2);
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.used) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace zodorov::parser
