/*
 * Defines the two Python heap types, Instance and Module, that hand engine instances to Python
 * code. An Instance owns a shared_ptr to the engine instance, while a Module holds a module key
 * and only a weak_ptr, so a Module alone does not keep the engine alive. create_classes must
 * succeed before make_instance, make_module or instance_argument touch the type objects. The make
 * functions placement-construct the C++ member in raw Python memory, and dealloc destroys it
 * before freeing.
 */
#include "zvpi_sys/src/classes.hpp"

#include <new>
#include <string>

#include "zvpi_sys/src/extract.hpp"

namespace zvpi_sys {
namespace {

struct InstanceObject {
  PyObject_HEAD std::shared_ptr<vozivo::InstanceContext> instance;
};

struct ModuleObject {
  PyObject_HEAD vozivo::ModuleKey key;
  std::weak_ptr<vozivo::InstanceContext> instance;
};

PyObject* instance_type = nullptr;
PyObject* module_type = nullptr;

/// tp_new of both classes: they are made only by the module's functions.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  auto* object = reinterpret_cast<PyObject*>(type);
  std::string module_name = "<unknown>";
  // If the lookup fails or __module__ is not a string, the placeholder stays; PyErr_Clear drops
  // any lookup error so that only the TypeError below is raised.
  Ref module = Ref::steal(PyObject_GetAttr(object, interned("__module__")));
  if (module && PyUnicode_Check(module.get())) {
    if (auto text = extract_text(module.get())) module_name = *text;
  }
  PyErr_Clear();
  std::string qualname = "?";
  Ref name = Ref::steal(PyObject_GetAttr(object, interned("__qualname__")));
  if (name) {
    if (auto text = extract_text(name.get())) qualname = *text;
  }
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "cannot create '%s.%s' instances", module_name.c_str(), qualname.c_str());
  return nullptr;
}

template <class Object, auto Member>
void dealloc(PyObject* self) {
  // The type is read before freeing because the object's memory is gone afterwards; a heap type's
  // instances each hold a reference to it, which is dropped last.
  PyTypeObject* type = Py_TYPE(self);
  {
    // Releasing the engine instance tears it down, which delivers its last record to a log
    // callable: that may run Python code, so keep any pending exception aside meanwhile.
    SavedError pending;
    // Python frees this memory without running C++ destructors, so the named member is destroyed
    // explicitly, and only that member.
    guarded<int>(0, [&] {
      using Held = std::remove_reference_t<decltype(reinterpret_cast<Object*>(self)->*Member)>;
      (reinterpret_cast<Object*>(self)->*Member).~Held();
      return 0;
    });
    // tp_dealloc cannot return an error, so a failure left by the teardown is reported as
    // unraisable, before the saved exception is put back.
    if (PyErr_Occurred() != nullptr) PyErr_WriteUnraisable(self);
  }
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

PyType_Slot instance_slots[] = {
    {Py_tp_doc, const_cast<char*>("Opaque handle to a running Zavora instance exposed to Python callers.")},
    {Py_tp_new, reinterpret_cast<void*>(refuse_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<InstanceObject, &InstanceObject::instance>)},
    {0, nullptr},
};
// The basic size covers the C++ member. Item size is 0, and without Py_TPFLAGS_BASETYPE, Python
// code cannot subclass either class.
PyType_Spec instance_spec = {"zvpi._sys.Instance", sizeof(InstanceObject), 0, Py_TPFLAGS_DEFAULT,
                             instance_slots};

PyType_Slot module_slots[] = {
    {Py_tp_doc, const_cast<char*>("Opaque handle to a zavora module")},
    {Py_tp_new, reinterpret_cast<void*>(refuse_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<ModuleObject, &ModuleObject::instance>)},
    {0, nullptr},
};
PyType_Spec module_spec = {"zvpi._sys.Module", sizeof(ModuleObject), 0, Py_TPFLAGS_DEFAULT, module_slots};

/// A fresh object of one of our classes, its C++ members still unconstructed.
PyObject* allocate(PyObject* type) {
  auto alloc =
      reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  // Item count 0, since both types have a fixed size.
  return alloc(reinterpret_cast<PyTypeObject*>(type), 0);
}

}  // namespace

bool create_classes() {
  // Each type is created at most once; a failed creation leaves the pointer null, so the next call
  // tries again.
  if (instance_type == nullptr) instance_type = PyType_FromSpec(&instance_spec);
  if (instance_type == nullptr) return false;
  if (module_type == nullptr) module_type = PyType_FromSpec(&module_spec);
  return module_type != nullptr;
}

PyObject* instance_class() { return instance_type; }
PyObject* module_class() { return module_type; }

Ref make_instance(std::shared_ptr<vozivo::InstanceContext> instance) {
  PyObject* object = allocate(instance_type);
  if (object == nullptr) return Ref();
  // The allocator hands back raw memory with no shared_ptr in it, so the member is constructed in
  // place rather than assigned.
  new (&reinterpret_cast<InstanceObject*>(object)->instance)
      std::shared_ptr<vozivo::InstanceContext>(std::move(instance));
  return Ref::steal(object);
}

Ref make_module(vozivo::ModuleKey key, const std::shared_ptr<vozivo::InstanceContext>& instance) {
  PyObject* object = allocate(module_type);
  if (object == nullptr) return Ref();
  auto* module = reinterpret_cast<ModuleObject*>(object);
  module->key = key;
  // Only a weak reference is kept, so the engine instance can end while Module objects still
  // exist.
  new (&module->instance) std::weak_ptr<vozivo::InstanceContext>(instance);
  return Ref::steal(object);
}

// On a match it returns a new shared owner. Otherwise it sets TypeError and returns null, so
// callers must check the pointer and propagate the error.
std::shared_ptr<vozivo::InstanceContext> instance_argument(PyObject* object, const char* name) {
  if (PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(instance_type)))
    return reinterpret_cast<InstanceObject*>(object)->instance;
  PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be cast as 'Instance'", name,
               type_name(object).c_str());
  return nullptr;
}

}  // namespace zvpi_sys
