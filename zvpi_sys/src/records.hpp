// The request records read from Python objects by attribute, in field order (see extract.hpp for
// the failure rules). Each returns the owned engine record, or nothing with the Python exception
// that ended the reading pending.
#pragma once

#include <optional>

#include "vozivo/src/base/api.hpp"
#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {

std::optional<vozivo::VersionInfo> extract_version_info(PyObject* object);
std::optional<vozivo::ApplicationInfo> extract_application_info(PyObject* object);
std::optional<vozivo::InstanceCreateInfo> extract_instance_create_info(PyObject* object);
std::optional<vozivo::ModuleSourceType> extract_module_source_type(PyObject* object);
std::optional<vozivo::ModuleSourceInfo> extract_module_source_info(PyObject* object);
std::optional<vozivo::ModuleCompileInfo> extract_module_compile_info(PyObject* object);

}  // namespace zvpi_sys
