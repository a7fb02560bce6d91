// Identifiers for tests of IR records that need distinct values but no registry or module behind them.
#pragma once

#include <cstdint>

#include "zodorov/src/types/types.hpp"

namespace zodorov::test_ids {

/// A registry-shaped (version-6) type identifier numbered `n`.
inline Typeref typeref(std::uint8_t n) {
  Typeref ref;
  ref.id.bytes[6] = 0x60;
  ref.id.bytes[15] = n;
  return ref;
}

/// A UUID numbered `n`; they sort by `n`.
inline Uuid uuid(std::uint8_t n) {
  Uuid id;
  id.bytes[15] = n;
  return id;
}

}  // namespace zodorov::test_ids
