// Extension configuration records. A request carries, beside the names of the extensions to
// enable, a list of configuration records whose types the engine core does not know in advance:
// each arrives as an `OpaqueObject`, and an extension's factory takes out the record of the concrete
// type it understands. The binding makes the records from Python objects through loaders that it
// registers by Python type name in its own `LoadTimeRegistry` (utils/registry.hpp).
#pragma once

#include <memory>
#include <vector>

#include "vozivo/src/utils/any.hpp"
#include "zodorov/src/utils/text.hpp"

namespace vozivo {

/// A configuration record: owned, immutable once made, and shareable between threads.
class OpaqueObject : public TypeIdentity {
 public:
  /// The record's debug form.
  virtual fmt::appender write_debug(fmt::appender out) const = 0;
};

/// The request's configuration records, in the order of the sequence they were read from.
struct OpaqueList {
  std::vector<std::unique_ptr<OpaqueObject>> records;

  /// Removes and returns the first record whose concrete type is exactly `T`; the others keep
  /// their order. Nothing when there is none (the list is then unchanged).
  template <class T>
  std::unique_ptr<T> take_ext() {
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (downcast<T>(it->get()) == nullptr) continue;
      auto taken = downcast<T>(*it);
      records.erase(it);
      return taken;
    }
    return nullptr;
  }
};

}  // namespace vozivo
