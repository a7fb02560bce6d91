// The theorem store of a loaded module. Every loaded module carries one, created empty; theorems
// are the statements that derivation strategies (formal/strategy.hpp) will prove about the module's
// functions, each stated as a function of the IR.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "vozivo/src/utils/sharded_map.hpp"
#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace vozivo {

/// Lookup data kept beside a theorem: the functions and types it mentions and where each occurs.
struct TheoremAccelerationStructures {
  std::vector<zodorov::Uuid> functions;
  std::vector<zodorov::Typeref> types;
  std::map<zodorov::Uuid, std::vector<zodorov::Label>> occurrences;
};

struct Theorem {
  zodorov::Function statement;
  std::optional<TheoremAccelerationStructures> acceleration;
};

/// Theorems by UUID.
using TheoremLibrary = ShardedMap<zodorov::Uuid, Theorem>;

}  // namespace vozivo
