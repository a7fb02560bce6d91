// The debug form of an instruction, as in MetaAssert(MetaAssert { condition: Reg(%0) }): the record
// name, then the record in brace form with every field named, nested values in their own debug forms.
// Error messages quote it (a meta-instruction found in an ordinary function).
#pragma once

#include <string>

#include "zodorov/src/modules/instructions/instruction.hpp"

namespace zodorov {

fmt::appender write_debug(fmt::appender out, const ZoDorov& inst);
std::string debug_string(const ZoDorov& inst);

}  // namespace zodorov
