#include "zvpi_sys/src/py.hpp"

#include <new>

namespace zvpi_sys {

PyObject* internal_error_type() {
  // Kept for the life of the process: the type outlives every module object that could raise it.
  static PyObject* type = PyErr_NewExceptionWithDoc("zvpi._sys.InternalError",
                                                    "An internal invariant of the Zavora engine was broken.",
                                                    PyExc_BaseException, nullptr);
  return type;
}

void raise_internal_error(const std::exception_ptr& failure) {
  // Nothing here allocates: the failure may be a memory shortage.
  const char* what = "unknown C++ exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  PyObject* type = internal_error_type();
  PyErr_SetString(type != nullptr ? type : PyExc_SystemError, what);
}

}  // namespace zvpi_sys
