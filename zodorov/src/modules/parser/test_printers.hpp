// Readable GoogleTest output for the parser's records.
#pragma once

#include <ostream>

#include "zodorov/src/modules/parser/combinator.hpp"

namespace zodorov::parser {
inline void PrintTo(const Diagnostic& d, std::ostream* os) {
  *os << "{" << d.start << ", " << d.end << ", \"" << d.message << "\"}";
}
}  // namespace zodorov::parser
