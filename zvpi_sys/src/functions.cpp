/*
 * Implements the module's Python-callable functions. Each binds its arguments by position or
 * keyword, converts them into an engine request, calls the engine and turns the result or error
 * into a Python object or exception. Engine failures become RuntimeError with the engine's
 * message, and unreadable request records become TypeError carrying the inner exception's display.
 * The three engine functions mark the thread with InsideCall so that engine lock waits release the
 * interpreter lock. factorial and fibonacci share one template over a 64-bit computation, and
 * module_functions lists everything, ending with a null sentinel.
 */
#include "zvpi_sys/src/functions.hpp"

#include <cstdint>
#include <optional>

#include "vozivo/src/base/mod.hpp"
#include "vozivo/src/compiler.hpp"
#include "zvpi_sys/src/classes.hpp"
#include "zvpi_sys/src/extract.hpp"
#include "zvpi_sys/src/gil.hpp"
#include "zvpi_sys/src/numeric.hpp"
#include "zvpi_sys/src/records.hpp"

namespace zvpi_sys {
namespace {

/// Reads an argument as an unsigned 64-bit integer: a value of the wrong type is a TypeError naming
/// the argument; a value out of range keeps the interpreter's own OverflowError.
std::optional<std::uint64_t> to_u64(PyObject* object, const char* argument) {
  // A TypeError is rewritten with the argument name, so passing "5" for n gives "argument 'n':
  // 'str' object cannot be interpreted as an integer". A negative or too-large int keeps its
  // OverflowError unchanged.
  std::optional<std::uint64_t> value = extract_unsigned(object, UINT64_MAX);
  if (!value && PyErr_ExceptionMatches(PyExc_TypeError)) {
    std::string message = take_error_message();
    PyErr_Format(PyExc_TypeError, "argument '%s': %s", argument, message.c_str());
  }
  return value;
}

template <std::optional<std::uint64_t> (*Compute)(std::uint64_t)>
PyObject* numeric_function(const char* format, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* keywords[] = {"n", nullptr};
    PyObject* n_object = nullptr;
    if (PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &n_object) == 0)
      return nullptr;
    std::optional<std::uint64_t> n = to_u64(n_object, "n");
    if (!n) return nullptr;
    // Compute signals overflow by returning nothing. For example, factorial(20) =
    // 2432902008176640000 fits, while factorial(21) exceeds 2**64 - 1.
    std::optional<std::uint64_t> result = Compute(*n);
    if (!result) return raise(PyExc_OverflowError, "integer overflow");
    return PyLong_FromUnsignedLongLong(*result);
  });
}

/// Binds the arguments of a function whose parameters are all objects.
template <std::size_t N>
bool bind_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const (&keywords)[N],
                    PyObject** (&&out)[N - 1]) {
  // keywords ends with a null, so there are N - 1 output pointers, spread as PyArg's variadic
  // arguments. For example, {"instance", "compile_info", nullptr} gives N = 3 and two pointers,
  // matching the format's "OO".
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), out[I]...) != 0;
  }
  (std::make_index_sequence<N - 1>());
}

PyObject* py_create_instance(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // Counts this thread as inside a call for the rest of the lambda, so an engine lock wait
    // during create_instance releases the interpreter lock.
    InsideCall inside;
    static const char* const keywords[] = {"instance_create_info", nullptr};
    PyObject* info_object = nullptr;
    if (!bind_arguments(args, kwargs, "O:_zv_create_instance", keywords, {&info_object})) return nullptr;
    auto info = extract_instance_create_info(info_object);
    // The exception left pending by extraction is cleared and folded into the message as "{type}:
    // {str}".
    if (!info) return raise(PyExc_TypeError, "Invalid InstanceCreateInfo: " + take_error_display());
    auto instance = vozivo::create_instance(std::move(*info));
    if (!instance)
      return raise(PyExc_RuntimeError, "Failed to create instance: " + instance.error().message());
    return make_instance(std::move(*instance)).release();
  });
}

PyObject* py_compile_module(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    InsideCall inside;
    static const char* const keywords[] = {"instance", "compile_info", nullptr};
    PyObject* instance_object = nullptr;
    PyObject* info_object = nullptr;
    if (!bind_arguments(args, kwargs, "OO:_zv_compile_module", keywords, {&instance_object, &info_object}))
      return nullptr;
    auto instance = instance_argument(instance_object, "instance");
    if (!instance) return nullptr;
    auto info = extract_module_compile_info(info_object);
    if (!info) return raise(PyExc_TypeError, "Invalid ModuleCompileInfo: " + take_error_display());
    auto bytes = vozivo::compile_sources(*instance, std::move(*info));
    if (!bytes) return raise(PyExc_RuntimeError, "Failed to compile module: " + bytes.error().message());
    // The compiled bytes are copied into a new Python bytes object.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes->data()),
                                     static_cast<Py_ssize_t>(bytes->size()));
  });
}

PyObject* py_load_module(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    InsideCall inside;
    static const char* const keywords[] = {"instance", "module_data", nullptr};
    PyObject* instance_object = nullptr;
    PyObject* data_object = nullptr;
    if (!bind_arguments(args, kwargs, "OO:_zv_load_module", keywords, {&instance_object, &data_object}))
      return nullptr;
    auto instance = instance_argument(instance_object, "instance");
    if (!instance) return nullptr;
    if (!PyBytes_Check(data_object))
      return raise(PyExc_TypeError, "argument 'module_data': '" + type_name(data_object) +
                                        "' object cannot be cast as 'bytes'");
    // The bytes object is borrowed for the call and read in place, without a copy.
    Ref data = Ref::borrow(data_object);
    char* contents = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.get(), &contents, &size) != 0) return nullptr;
    // The span points into the bytes object's buffer, which `data` holds for the whole call.
    auto key = vozivo::load_module(
        instance, std::span(reinterpret_cast<const std::uint8_t*>(contents), static_cast<std::size_t>(size)));
    if (!key) return raise(PyExc_RuntimeError, "Failed to load compiled module: " + key.error().message());
    // The Module gets the key and the same shared instance, of which it keeps only a weak
    // reference.
    return make_module(*key, instance).release();
  });
}

PyObject* py_factorial(PyObject*, PyObject* args, PyObject* kwargs) {
  return numeric_function<factorial>("O:factorial", args, kwargs);
}

PyObject* py_fibonacci(PyObject*, PyObject* args, PyObject* kwargs) {
  return numeric_function<fibonacci>("O:fibonacci", args, kwargs);
}

}  // namespace

// Each entry takes positional and keyword arguments, so its function is cast through void (*)() to
// the PyCFunction type the table needs. The "name(args)\n--\n\n" docstring head is the form
// CPython reads as __text_signature__, and the null entry ends the table.
PyMethodDef module_functions[] = {
    {"_zv_create_instance", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_create_instance)),
     METH_VARARGS | METH_KEYWORDS,
     "_zv_create_instance(instance_create_info)\n--\n\nCreates a new Zavora instance from the validated "
     "Python "
     "dataclasses."},
    {"_zv_compile_module", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_compile_module)),
     METH_VARARGS | METH_KEYWORDS,
     "_zv_compile_module(instance, compile_info)\n--\n\nCompiles a list of source modules into a compiled "
     "module."},
    {"_zv_load_module", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_load_module)),
     METH_VARARGS | METH_KEYWORDS,
     "_zv_load_module(instance, module_data)\n--\n\nLoads a compiled module into the given instance."},
    {"factorial", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_factorial)),
     METH_VARARGS | METH_KEYWORDS, "factorial(n)\n--\n\nComputes the factorial of a number."},
    {"fibonacci", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_fibonacci)),
     METH_VARARGS | METH_KEYWORDS, "fibonacci(n)\n--\n\nComputes the fibonacci of a number."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zvpi_sys
