// The opaque handle classes of zvpi._sys: `Instance` (the only strong owner of an engine instance)
// and `Module` (a loaded module's key and a weak reference to its instance). Neither can be created
// or subclassed from Python, has an instance dict or weak-reference support, or takes part in cycle
// collection.
#pragma once

#include <memory>

#include "vozivo/src/base/mod.hpp"
#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {

/// Creates both classes (once per process). Null with an exception pending on failure.
bool create_classes();
PyObject* instance_class();
PyObject* module_class();

/// A new `Instance` owning `instance`.
Ref make_instance(std::shared_ptr<vozivo::InstanceContext> instance);
/// A new `Module` for `key` in `instance`.
Ref make_module(vozivo::ModuleKey key, const std::shared_ptr<vozivo::InstanceContext>& instance);

/// The engine instance of an `Instance` argument (shared for the call); null with TypeError
/// "argument '{name}': '{type}' object cannot be cast as 'Instance'" for anything else.
std::shared_ptr<vozivo::InstanceContext> instance_argument(PyObject* object, const char* name);

}  // namespace zvpi_sys
