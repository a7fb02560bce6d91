// Modules, the unit of compilation and loading: functions and declared external functions, each keyed
// by UUID. Functions are shared by reference count because a loaded module's function contexts hold
// them too.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zodorov/src/consts/consts.hpp"
#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/utils/error.hpp"
#include "zodorov/src/utils/in_order.hpp"

namespace zodorov {

struct ExternalFunction {
  ZV_RECORD_FIELDS(ExternalFunction,
                   (Uuid, uuid),
                   (std::string, name),
                   (CallingConvention, cconv),
                   (std::vector<Typeref>, params),
                   (std::optional<Typeref>, return_type));

  /// Rewrites the parameter types, then the return type, through `map`.
  void remap_types(const IdMap& map);

  /// Writes the external function's binary form (function_encoding.hpp).
  [[nodiscard]] IoResult<void> serialize(Writer& writer) const;
  /// Reads one external function's binary form.
  [[nodiscard]] static IoResult<ExternalFunction> deserialize_reader(Reader& reader);
};

using FunctionMap = std::map<Uuid, std::shared_ptr<Function>>;
using ExternalFunctionMap = std::map<Uuid, ExternalFunction>;

struct Module {
  ZV_RECORD_FIELDS(Module,
                   (FunctionMap, functions),
                   (ExternalFunctionMap, external_functions));

  /// The first function in UUID order named exactly `name`: an external one as an external function
  /// reference when `external` is set, else an internal one (unnamed functions never match).
  std::optional<FunctionPointer> find_function_uuid_by_name(std::string_view name, bool external) const;

  /// Rewrites every type identifier of the module through `map`: the functions, then the external
  /// functions, each in UUID order. The functions are rewritten in place, so the module must be their
  /// only holder; a function shared with anyone else is a program error (std::logic_error).
  void remap_types(const IdMap& map);

  /// Writes the module's binary form: its functions, then its external functions, each map in UUID
  /// order (function_encoding.hpp).
  [[nodiscard]] IoResult<void> serialize(Writer& writer) const;
  /// Writes the same form as `serialize`, emptying each function's body once it is written: a
  /// caller that needs no more than the functions' names afterwards never holds the whole module and
  /// its growing binary form at once. The functions must be the module's own (as `remap_types`).
  [[nodiscard]] IoResult<void> serialize_releasing(Writer& writer);
  /// Reads one module's binary form; every function comes back in a new holder of its own.
  [[nodiscard]] static IoResult<Module> deserialize_reader(Reader& reader);
  /// Verifies every function in UUID order, by itself and then against the module; the first
  /// failure is returned (verify.cpp). Large modules are verified on several threads, with the
  /// same result; the second form uses up to `threads`.
  [[nodiscard]] std::expected<void, Error> verify() const;
  [[nodiscard]] std::expected<void, Error> verify(unsigned threads) const;
  /// Every function-pointer constant among the operands of `function`'s instructions names a
  /// function of the module of its own kind (internal or external); a pointer to `function` itself
  /// always does. Terminator operands are not examined.
  [[nodiscard]] std::expected<void, Error> verify_func(const Function& function) const;

  /// Equal functions (compared by content, not by holder) and equal external functions.
  friend bool operator==(const Module& a, const Module& b);
};

static_assert(lists_every_member<ExternalFunction> && lists_every_member<Module>);

/// The threads a pass over every function of `module` may use: one for a module too small to
/// repay starting more.
unsigned pass_threads(const Module& module);

inline void remap_types(ExternalFunction& function, const IdMap& map) { function.remap_types(map); }
inline void remap_types(Module& module, const IdMap& map) { module.remap_types(map); }

}  // namespace zodorov
