// Functions and their basic blocks.
#pragma once

#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zodorov/src/modules/analysis.hpp"
#include "zodorov/src/modules/instructions/instruction.hpp"
#include "zodorov/src/modules/symbols.hpp"
#include "zodorov/src/modules/terminator.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/borsh.hpp"
#include "zodorov/src/utils/error.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

struct BasicBlock {
  ZV_RECORD_FIELDS(BasicBlock,
                   (Label, label),  // equal to the block's key in its function's body
                   (std::vector<ZoDorov>, instructions),
                   (ZvTerminator, terminator));
};

using FunctionParams = std::vector<std::pair<Name, Typeref>>;  // each parameter's name and type
// In ascending label order, in one buffer: a module holds hundreds of thousands of blocks, and the
// passes walk them in order.
using FunctionBody = boost::container::flat_map<Label, BasicBlock>;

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

  /// Writes the function's binary form (function_encoding.hpp).
  [[nodiscard]] IoResult<void> serialize(Writer& writer) const;
  /// Reads one function's binary form.
  [[nodiscard]] static IoResult<Function> deserialize_reader(Reader& reader);

  /// Rewrites the parameter types, the return type, every instruction's types (blocks in label
  /// order) and the types of `Undef` operands of the terminators through `map` (an `IdMap`, or any
  /// map of identifiers with `find` and `end`); identifiers that are not keys, wildcards among them,
  /// stay.
  template <class Map = IdMap>
  void remap_types(const Map& map) {
    auto remap = [&](Typeref& type) {
      if (auto found = map.find(type); found != map.end()) type = found->second;
    };
    for (auto& param : params) remap(param.second);
    if (return_type) remap(*return_type);
    for (auto& [label, block] : body) {
      for (auto& inst : block.instructions) zodorov::remap_types(inst, map);
      zodorov::remap_types(block.terminator, map);
    }
  }

  // Structural verification (verify.cpp).

  /// The structural checks of the function, stopping at the first failure: wildcard soundness,
  /// meta-instructions, phi placement, branch targets, single definition, defined operands, size
  /// limits and the entry block.
  [[nodiscard]] std::expected<void, Error> verify() const;
  /// Empties `used` and fills it with the wildcard numbers that the parameter types and the
  /// instructions' own type fields use.
  void generate_wildcard_types(std::set<std::uint16_t>& used) const;

  // Renumbering and flow analysis (ssa.cpp, analysis.cpp).

  /// Renumbers the value names densely: parameters first, then the results in block and instruction
  /// order, and rewrites every use. Fails, leaving the function unchanged, on a name defined more
  /// than once (`DuplicateDefinition`) or a use of a name defined nowhere (`UndefinedName`), either
  /// carrying the name as it stood before.
  [[nodiscard]] std::expected<void, Error> normalize_ssa();
  /// Whether any instruction is a meta-instruction.
  bool should_be_meta_function() const;
  /// Each result's block and index; a later definition of a name replaces an earlier one.
  DestMap derive_dest_map() const;
  /// The control-flow graph: every block a node in label order, then the edges of each terminator.
  FunctionFlow derive_function_flow() const;
  /// The flow graph and the destination map of a shared function, together with it.
  static FunctionAnalysis analyze(std::shared_ptr<const Function> function);

  // Type checking (zodorov/src/types/checker.cpp).

  /// Whether every instruction and terminator is well typed against `registry`; the first failure
  /// otherwise (`DuplicateDefinition`, `UndefinedName`, `TypeMismatch` or `IndexOutOfBounds`). The
  /// registry may gain the types of constants and the types the rules intern, and keeps them either
  /// way (zodorov/src/types/checker.hpp).
  [[nodiscard]] std::expected<void, Error> type_check(TypeRegistry& registry) const;
};

static_assert(lists_every_member<BasicBlock> && lists_every_member<Function>);

/// Same as `function.remap_types(map)`; keeps the generic record walk from taking functions.
inline void remap_types(Function& function, const IdMap& map) { function.remap_types(map); }

}  // namespace zodorov
