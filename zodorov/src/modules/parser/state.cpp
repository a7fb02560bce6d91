#include "zodorov/src/modules/parser/state.hpp"

#include <variant>

namespace zodorov::parser {

Uuid PendingNames::placeholder(std::string_view name) {
  if (auto found = index_.find(name); found != index_.end()) return entries_[found->second].second;
  index_.emplace(name, entries_.size());
  return entries_.emplace_back(std::string(name), Uuid::new_v4()).second;
}

Uuid FunctionResolver::operator()(std::string_view name, bool external) {
  auto& found = found_[external];
  if (auto hit = found.find(name); hit != found.end()) return hit->second;
  if (auto pointer = module_.find_function_uuid_by_name(name, external)) {
    const Uuid uuid = std::visit([](const auto& p) { return p.uuid; }, *pointer);
    found.emplace(name, uuid);
    return uuid;
  }
  return pending_[external]->placeholder(name);
}

std::uint32_t State::number(std::map<std::string, std::uint32_t, std::less<>>& map, std::string_view text) {
  if (auto found = map.find(text); found != map.end()) return found->second;
  const auto next = static_cast<std::uint32_t>(map.size());
  map.emplace(text, next);
  return next;
}

}  // namespace zodorov::parser
