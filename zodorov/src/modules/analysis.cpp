#include "zodorov/src/modules/analysis.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zodorov/src/modules/function.hpp"

namespace zodorov {

DestMap Function::derive_dest_map() const {
  // Filled in place and handed to the map whole, which takes it without copying.
  DestMap::sequence_type sites;
  std::size_t count = 0;
  for (const auto& [label, block] : body) count += block.instructions.size();
  sites.reserve(count);
  for (const auto& [label, block] : body)
    for (std::uint32_t i = 0; i < block.instructions.size(); ++i)
      if (auto dest = destination(block.instructions[i])) sites.emplace_back(*dest, DefinitionSite{label, i});
  // Renumbered functions define their names in ascending order already; otherwise a stable sort keeps
  // the definitions of one name in order, and the last one wins.
  auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(sites.begin(), sites.end(), by_name))
    std::stable_sort(sites.begin(), sites.end(), by_name);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (kept > 0 && sites[kept - 1].first == sites[i].first)
      sites[kept - 1] = sites[i];
    else
      sites[kept++] = sites[i];
  }
  sites.resize(kept);
  DestMap map;
  map.adopt_sequence(boost::container::ordered_unique_range, std::move(sites));
  return map;
}

FunctionFlow Function::derive_function_flow() const {
  // Two edges at most per block; the room for three spares the graph any growth while it is built.
  FunctionFlow flow(body.size(), 3 * body.size());
  for (const auto& [label, block] : body) flow.add_node(label);
  for (const auto& [label, block] : body) {
    if (const auto* branch = std::get_if<Branch>(&block.terminator)) {
      flow.add_edge(label, branch->true_target, branch->condition);
      flow.add_edge(label, branch->false_target, std::nullopt);
    } else if (const auto* jump = std::get_if<Jump>(&block.terminator)) {
      flow.add_edge(label, jump->target, std::nullopt);
    }
  }
  return flow;
}

FunctionAnalysis Function::analyze(std::shared_ptr<const Function> function) {
  if (!function) throw std::logic_error("Function::analyze: no function");
  auto flow = function->derive_function_flow();
  auto dest_map = function->derive_dest_map();
  return FunctionAnalysis{std::move(flow), std::move(function), std::move(dest_map)};
}

}  // namespace zodorov
