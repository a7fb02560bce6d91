// The binary forms of terminators, basic blocks, functions, external functions and modules. All are
// their field lists in declaration order; what is particular to them lives in the generic forms they
// use: ordered maps (a function's blocks, a module's functions and external functions) are read back
// sorted by key with the last of equal keys kept, and the wildcard set sorted with repeats dropped. A
// map's key is never compared with the label or UUID that its value holds.
//
// No record of the format contains a record of its own kind, so reading nests to a fixed depth
// (module, function, block, instruction, statistic, label list) whatever the input says.
#pragma once

#include <memory>

#include "zodorov/src/modules/instructions/encoding.hpp"
#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/utils/borsh.hpp"

namespace zodorov {

/// The variant's tag (branch, jump, ret, trap), then its fields.
[[nodiscard]] IoResult<void> encode(Writer& writer, const ZvTerminator& terminator);
[[nodiscard]] IoResult<ZvTerminator> decode(Reader& reader, As<ZvTerminator>);

[[nodiscard]] IoResult<void> encode(Writer& writer, const Function& function);
[[nodiscard]] IoResult<Function> decode(Reader& reader, As<Function>);
/// A module's function: the function itself. A module never holds an empty pointer; writing one is a
/// program error (std::logic_error). Reading gives a new holder that nothing else references.
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::shared_ptr<Function>& function);
[[nodiscard]] IoResult<std::shared_ptr<Function>> decode(Reader& reader, As<std::shared_ptr<Function>>);

[[nodiscard]] IoResult<void> encode(Writer& writer, const ExternalFunction& function);
[[nodiscard]] IoResult<ExternalFunction> decode(Reader& reader, As<ExternalFunction>);

[[nodiscard]] IoResult<void> encode(Writer& writer, const Module& module);
[[nodiscard]] IoResult<Module> decode(Reader& reader, As<Module>);

static_assert(variant_tag<ZvTerminator, Branch>() == 0 && variant_tag<ZvTerminator, Jump>() == 1 &&
              variant_tag<ZvTerminator, Ret>() == 2 && variant_tag<ZvTerminator, Trap>() == 3);
static_assert(keyword_count<Visibility> == 3 && static_cast<int>(Visibility::Default) == 0 &&
              static_cast<int>(Visibility::Hidden) == 1 && static_cast<int>(Visibility::Protected) == 2);

}  // namespace zodorov
