#include "zvpi_sys/src/functions.hpp"

#include <cstdint>
#include <optional>

#include "zvpi_sys/src/extract.hpp"
#include "zvpi_sys/src/numeric.hpp"

namespace zvpi_sys {
namespace {

/// Reads an argument as an unsigned 64-bit integer: a Python int or an object with __index__.
/// A value of the wrong type is a TypeError naming the argument; a value out of range keeps the
/// interpreter's own OverflowError.
std::optional<std::uint64_t> to_u64(PyObject* object, const char* argument) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      std::string message = take_error_message();
      PyErr_Format(PyExc_TypeError, "argument '%s': %s", argument, message.c_str());
    }
    return std::nullopt;
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return std::nullopt;
  return static_cast<std::uint64_t>(value);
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
    std::optional<std::uint64_t> result = Compute(*n);
    if (!result) return raise(PyExc_OverflowError, "integer overflow");
    return PyLong_FromUnsignedLongLong(*result);
  });
}

PyObject* py_factorial(PyObject*, PyObject* args, PyObject* kwargs) {
  return numeric_function<factorial>("O:factorial", args, kwargs);
}

PyObject* py_fibonacci(PyObject*, PyObject* args, PyObject* kwargs) {
  return numeric_function<fibonacci>("O:fibonacci", args, kwargs);
}

}  // namespace

PyMethodDef module_functions[] = {
    {"factorial", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_factorial)),
     METH_VARARGS | METH_KEYWORDS, "factorial(n)\n--\n\nComputes the factorial of a number."},
    {"fibonacci", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_fibonacci)),
     METH_VARARGS | METH_KEYWORDS, "fibonacci(n)\n--\n\nComputes the fibonacci of a number."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zvpi_sys
