// What the engine keeps about each function of a loaded module: where every value is defined and how
// control flows between the blocks. `Function::analyze` makes it (analysis.cpp).
#pragma once

#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "zodorov/src/modules/operand.hpp"
#include "zodorov/src/utils/graph.hpp"

namespace zodorov {

struct Function;

/// Where a value is defined: the block (its key in the function's body) and the 0-based index of the
/// defining instruction within it.
struct DefinitionSite {
  Label block;
  std::uint32_t index = 0;
  friend constexpr bool operator==(const DefinitionSite&, const DefinitionSite&) = default;
};

/// Each instruction result's definition site, ordered by name; parameters have none.
using DestMap = boost::container::flat_map<Name, DefinitionSite>;

/// The control-flow graph over block labels: the edge from a branch to its true target carries the
/// branch condition, every other edge nothing.
using FunctionFlow = DiGraphMap<Label, std::optional<Operand>>;

struct FunctionAnalysis {
  FunctionFlow flow_graph;
  std::shared_ptr<const Function> function;  // shared with the module that holds it
  DestMap dest_map;
};

}  // namespace zodorov
