// Functions and their basic blocks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zodorov/src/modules/instructions/instruction.hpp"
#include "zodorov/src/modules/symbols.hpp"
#include "zodorov/src/modules/terminator.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

struct BasicBlock {
  ZV_RECORD_FIELDS(BasicBlock,
                   (Label, label),  // equal to the block's key in its function's body
                   (std::vector<ZoDorov>, instructions),
                   (ZvTerminator, terminator));
};

using FunctionParams = std::vector<std::pair<Name, Typeref>>;  // each parameter's name and type
using FunctionBody = std::map<Label, BasicBlock>;              // in ascending label order

struct Function {
  ZV_RECORD_FIELDS(Function,
                   (Uuid, uuid),  // the function's identity and its key in the module
                   (std::optional<std::string>, name),
                   (FunctionParams, params),
                   (std::optional<Typeref>, return_type),  // none: returns nothing (void)
                   (FunctionBody, body),
                   (std::optional<Visibility>, visibility),
                   (std::optional<CallingConvention>, cconv),
                   (std::set<std::uint16_t>, wildcard_types),  // the wildcard numbers it declares
                   (bool, is_meta),                            // only meta-functions hold meta-instructions
                   (std::optional<Uuid>, reserved_id));  // stored and restored, otherwise unused

  /// A new empty function with a fresh random version-4 UUID and nothing else set.
  static Function make_default();

  /// Rewrites the parameter types, the return type, every instruction's types (blocks in label
  /// order) and the types of `Undef` operands of the terminators through `map`; identifiers that are
  /// not keys, wildcards among them, stay.
  void remap_types(const IdMap& map);
};

static_assert(lists_every_member<BasicBlock> && lists_every_member<Function>);

/// Same as `function.remap_types(map)`; keeps the generic record walk from taking functions.
inline void remap_types(Function& function, const IdMap& map) { function.remap_types(map); }

}  // namespace zodorov
