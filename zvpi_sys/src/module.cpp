// The entry point of zvpi._sys: builds the module object and adds the classes and functions, each
// also listed in __all__, in their fixed order.
//
// The module is defined in two phases (`Py_mod_exec`) so that the interpreter runs the initialiser
// on every import instead of caching the first module object: a re-import after
// `del sys.modules["zvpi._sys"]` and an import in a sub-interpreter both reach it, and both are
// refused. The classes and the engine's process-wide state belong to the first module object only,
// and a log callable running under a sub-interpreter could never take the interpreter lock through
// `PyGILState_Ensure`.
#include <atomic>

#include "zvpi_sys/src/classes.hpp"
#include "zvpi_sys/src/functions.hpp"
#include "zvpi_sys/src/gil.hpp"
#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {
namespace {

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

bool fill_module(PyObject* module) {
  static std::atomic<bool> initialised = false;
  if (initialised.exchange(true)) {
    PyErr_SetString(PyExc_ImportError, "zvpi._sys may only be initialized once per interpreter process");
    return false;
  }
  Ref all = Ref::steal(PyList_New(0));
  if (!all) return false;
  if (!add_object(module, "__all__", all)) return false;
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  if (!create_classes()) return false;
  if (!add_exported(module, all.get(), "Instance", Ref::borrow(instance_class())) ||
      !add_exported(module, all.get(), "Module", Ref::borrow(module_class())))
    return false;
  install_blocking_wait_hook();
  for (PyMethodDef* function = module_functions; function->ml_name != nullptr; ++function) {
    Ref object = Ref::steal(PyCFunction_NewEx(function, nullptr, module_name.get()));
    if (!add_exported(module, all.get(), function->ml_name, object)) return false;
  }
  return true;
}

int exec_module(PyObject* module) {
  return guarded<int>(-1, [&] { return fill_module(module) ? 0 : -1; });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_sys",
    "Native core of Zavora: the module initialiser wires the engine's functions into zvpi._sys.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zvpi_sys

PyMODINIT_FUNC PyInit__sys() { return PyModuleDef_Init(&zvpi_sys::module_definition); }
