#include "zodorov/src/modules/parser/state.hpp"

#include <variant>

namespace zodorov::parser {

Uuid PendingNames::placeholder(std::string_view name) {
  if (auto found = index_.find(name); found != index_.end()) return entries_[found->second].second;
  index_.emplace(name, entries_.size());
  return entries_.emplace_back(std::string(name), Uuid::new_v4()).second;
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

std::uint32_t State::number(StringMap<std::uint32_t>& map, std::string_view text) {
  if (auto found = map.find(text); found != map.end()) return found->second;
  const auto next = static_cast<std::uint32_t>(map.size());
  map.emplace(text, next);
  return next;
}

}  // namespace zodorov::parser
