// The display form of instructions: one human-readable line per instruction, used in type-checker
// messages. It is not the assembly syntax and is never parsed; its spacing, odd as it is in places
// ("iadd.wrap  %0, %1", "store%0, %1"), is what existing messages show and is kept exactly.
// (Terminators display through ZvTerminatorFmt, terminator.hpp.)
#pragma once

#include "zodorov/src/modules/instructions/instruction.hpp"
#include "zodorov/src/types/registry.hpp"

namespace zodorov {

/// A displayable instruction: operands and types print through `registry`.
struct ZoDorovFmt {
  const ZoDorov* inst;
  const TypeRegistry* registry;
};
inline ZoDorovFmt fmt(const ZoDorov& inst, const TypeRegistry& registry) {
  return ZoDorovFmt{&inst, &registry};
}

}  // namespace zodorov

ZV_DECLARE_TEXT(ZoDorovFmt);
