// The module-level functions of zvpi._sys, as CPython entry points.
#pragma once

#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {

/// Every function of the module in the order it is added, with its text signature and docstring.
extern PyMethodDef module_functions[];

}  // namespace zvpi_sys
