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
#include "zodorov/src/utils/borsh.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

struct BasicBlock {
  Label label;  // equal to the block's key in its function's body
  std::vector<ZoDorov> instructions;
  ZvTerminator terminator;
  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(BasicBlock, label), ZV_FIELD(BasicBlock, instructions),
                      ZV_FIELD(BasicBlock, terminator)};
  }
};

struct Function {
  Uuid uuid;  // the function's identity and its key in the module
  std::optional<std::string> name;
  std::vector<std::pair<Name, Typeref>> params;
  std::optional<Typeref> return_type;  // none: returns nothing (void)
  std::map<Label, BasicBlock> body;
  std::optional<Visibility> visibility;
  std::optional<CallingConvention> cconv;
  std::set<std::uint16_t> wildcard_types;  // the wildcard numbers the function declares
  bool is_meta = false;                    // only meta-functions may hold meta-instructions
  std::optional<Uuid> reserved_id;         // stored and restored with the function, otherwise unused

  static constexpr auto fields() {
    return std::tuple{ZV_FIELD(Function, uuid),    ZV_FIELD(Function, name),
                      ZV_FIELD(Function, params),  ZV_FIELD(Function, return_type),
                      ZV_FIELD(Function, body),    ZV_FIELD(Function, visibility),
                      ZV_FIELD(Function, cconv),   ZV_FIELD(Function, wildcard_types),
                      ZV_FIELD(Function, is_meta), ZV_FIELD(Function, reserved_id)};
  }

  /// A new empty function with a fresh random version-4 UUID and nothing else set.
  static Function make_default();

  /// Writes the function's binary form (function_encoding.hpp).
  IoResult<void> serialize(Writer& writer) const;
  /// Reads one function's binary form.
  static IoResult<Function> deserialize_reader(Reader& reader);

  /// Rewrites the parameter types, the return type, every instruction's types (blocks in label
  /// order) and the types of `Undef` operands of the terminators through `map`; identifiers that are
  /// not keys, wildcards among them, stay.
  void remap_types(const IdMap& map);
};

static_assert(lists_every_member<BasicBlock> && lists_every_member<Function>);

/// Same as `function.remap_types(map)`; keeps the generic record walk from taking functions.
inline void remap_types(Function& function, const IdMap& map) { function.remap_types(map); }

}  // namespace zodorov
