// Small helpers for writing the extension module against the CPython stable ABI.
//
// `Ref` owns one strong reference and says at construction whether it steals or borrows it, so no
// code in the binding pairs Py_INCREF/Py_DECREF by hand. `guarded` is the one boundary that turns a
// C++ exception escaping from binding code into a Python exception: nothing thrown inside the engine
// may unwind into the interpreter.
#pragma once

#include <Python.h>

#include <exception>
#include <string>
#include <utility>

namespace zvpi_sys {

/// An owning reference to a Python object (or null).
class Ref {
 public:
  Ref() = default;
  /// Takes over a new reference (the result of a call that returns one). Null stays null.
  static Ref steal(PyObject* object) { return Ref(object); }
  /// Adds a reference to a borrowed object.
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  /// Hands the reference to the caller (for returning to the interpreter).
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

/// The pending Python exception, set aside for the guard's lifetime and put back when it ends, so
/// that Python code can run meanwhile (a log callable, a teardown that reaches one) or the
/// exception can be read. `drop` consumes it instead. The value is normalised: an exception
/// instance, or null when nothing was pending.
class SavedError {
 public:
  SavedError() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != nullptr) PyErr_NormalizeException(&type, &value, &traceback);
    type_ = Ref::steal(type);
    value_ = Ref::steal(value);
    traceback_ = Ref::steal(traceback);
  }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;
  /// Restores the exception (replacing one raised meanwhile), unless it was dropped.
  ~SavedError() {
    if (restore_ && type_) PyErr_Restore(type_.release(), value_.release(), traceback_.release());
  }

  PyObject* type() const { return type_.get(); }
  PyObject* value() const { return value_.get(); }
  /// Consumes the exception: it stays readable until the guard ends but is not restored.
  void drop() { restore_ = false; }

 private:
  Ref type_, value_, traceback_;
  bool restore_ = true;
};

/// The exception type raised for internal failures; it derives from BaseException so that a plain
/// `except Exception` in user code does not swallow a broken invariant. Created on first use.
PyObject* internal_error_type();

/// Raises the Python exception for a C++ exception caught at the boundary: `MemoryError` for a
/// memory shortage, which is no fault of the program, else the internal-failure exception.
void raise_internal_error(const std::exception_ptr& failure);

/// Runs binding code, converting any escaping C++ exception into a Python exception.
/// `failed` is what the caller returns to the interpreter on failure (null or -1).
template <class Result, class Body>
Result guarded(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    raise_internal_error(std::current_exception());
    return failed;
  }
}

/// Raises `type` with `message` and returns null, for one-line error returns.
inline PyObject* raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

}  // namespace zvpi_sys
