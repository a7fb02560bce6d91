// Configuration records from Python: the loaders registered by fully qualified Python type name,
// and the one loader of this system, for the logger's "zvpi.api.ext.zvlog.LogCreateInfoEXT".
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "vozivo/src/utils/opaque.hpp"
#include "vozivo/src/utils/registry.hpp"
#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {

/// Makes an engine configuration record from a Python object; null with a Python exception pending
/// on failure.
using OpaqueLoader = std::unique_ptr<vozivo::OpaqueObject> (*)(PyObject* object);

struct OpaqueLoaderRecord {
  std::string_view type_name;  // fully qualified: module and qualified name joined by "."
  OpaqueLoader loader;
};

/// The loaders, added while the library loads; walked without locking.
using PyOpaqueObjectLoadersRegistry = vozivo::LoadTimeRegistry<OpaqueLoaderRecord>;

/// One configuration record through the loader of its type. Without a loader, the message
/// "No loader registered for type '{}'. Possible types are: {}" goes to standard output and is
/// raised as TypeError.
std::unique_ptr<vozivo::OpaqueObject> extract_opaque_object(PyObject* object);

/// The `ext` sequence as an OpaqueList; failures are wrapped as the field OpaqueList.0.
std::optional<vozivo::OpaqueList> extract_opaque_list(PyObject* sequence);

}  // namespace zvpi_sys
