// The entry point of zvpi._sys: builds the module object and adds the classes and functions, each
// also listed in __all__, in their fixed order.
#include <atomic>

#include "zvpi_sys/src/classes.hpp"
#include "zvpi_sys/src/functions.hpp"
#include "zvpi_sys/src/gil.hpp"
#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {
namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_sys",
    "Native core of Zavora: the module initialiser wires the engine's functions into zvpi._sys.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

/// Binds `value` under `name`. PyModule_AddObject steals only on success (PyModule_AddObjectRef,
/// which never steals, is 3.10+).
bool add_object(PyObject* module, const char* name, Ref value) {
  if (PyModule_AddObject(module, name, value.get()) != 0) return false;
  value.release();
  return true;
}

/// Binds `value` under `name` and appends the name to __all__.
bool add_exported(PyObject* module, PyObject* all, const char* name, Ref value) {
  if (!value) return false;
  Ref key = Ref::steal(PyUnicode_FromString(name));
  if (!key || PyList_Append(all, key.get()) != 0) return false;
  return add_object(module, name, std::move(value));
}

PyObject* create_module() {
  // Module state lives in the engine, not per interpreter, so a second initialisation is refused.
  static std::atomic<bool> initialised = false;
  if (initialised.exchange(true))
    return raise(PyExc_ImportError, "zvpi._sys may only be initialized once per interpreter process");

  Ref module = Ref::steal(PyModule_Create(&module_definition));
  if (!module) return nullptr;
  Ref all = Ref::steal(PyList_New(0));
  if (!all) return nullptr;
  if (!add_object(module.get(), "__all__", all)) return nullptr;
  Ref module_name = Ref::steal(PyModule_GetNameObject(module.get()));
  if (!module_name) return nullptr;
  if (!create_classes()) return nullptr;
  if (!add_exported(module.get(), all.get(), "Instance", Ref::borrow(instance_class())) ||
      !add_exported(module.get(), all.get(), "Module", Ref::borrow(module_class())))
    return nullptr;
  install_blocking_wait_hook();
  for (PyMethodDef* function = module_functions; function->ml_name != nullptr; ++function) {
    Ref object = Ref::steal(PyCFunction_NewEx(function, nullptr, module_name.get()));
    if (!add_exported(module.get(), all.get(), function->ml_name, object)) return nullptr;
  }
  return module.release();
}

}  // namespace
}  // namespace zvpi_sys

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__sys() {
  return zvpi_sys::guarded<PyObject*>(nullptr, [] { return zvpi_sys::create_module(); });
}
