#include "zvpi_sys/src/records.hpp"

#include "zvpi_sys/src/extract.hpp"
#include "zvpi_sys/src/loaders.hpp"

namespace zvpi_sys {
namespace {

template <class Unsigned>
std::optional<Unsigned> extract_width(PyObject* object) {
  auto value = extract_unsigned(object, std::numeric_limits<Unsigned>::max());
  if (!value) return std::nullopt;
  return static_cast<Unsigned>(*value);
}

std::optional<std::vector<std::string>> extract_text_list(PyObject* object) {
  return extract_sequence(object, extract_text);
}

}  // namespace

std::optional<vozivo::VersionInfo> extract_version_info(PyObject* object) {
  constexpr const char* record = "VersionInfo";
  auto major = read_field(object, record, "major", extract_width<std::uint16_t>);
  if (!major) return std::nullopt;
  auto minor = read_field(object, record, "minor", extract_width<std::uint16_t>);
  if (!minor) return std::nullopt;
  auto patch = read_field(object, record, "patch", extract_width<std::uint16_t>);
  if (!patch) return std::nullopt;
  return vozivo::VersionInfo{*major, *minor, *patch};
}

std::optional<vozivo::ApplicationInfo> extract_application_info(PyObject* object) {
  constexpr const char* record = "ApplicationInfo";
  auto application_version = read_field(object, record, "application_version", extract_version_info);
  if (!application_version) return std::nullopt;
  auto application_name = read_field(object, record, "application_name", extract_text);
  if (!application_name) return std::nullopt;
  auto engine_version = read_field(object, record, "engine_version", extract_version_info);
  if (!engine_version) return std::nullopt;
  auto engine_name = read_field(object, record, "engine_name", extract_text);
  if (!engine_name) return std::nullopt;
  return vozivo::ApplicationInfo{*application_version, std::move(*application_name), *engine_version,
                                 std::move(*engine_name)};
}

std::optional<vozivo::InstanceCreateInfo> extract_instance_create_info(PyObject* object) {
  constexpr const char* record = "InstanceCreateInfo";
  auto application_info = read_field(object, record, "application_info", extract_application_info);
  if (!application_info) return std::nullopt;
  auto enabled_extensions = read_field(object, record, "enabled_extensions", extract_text_list);
  if (!enabled_extensions) return std::nullopt;
  auto node_id = read_field(object, record, "node_id", extract_width<std::uint32_t>);
  if (!node_id) return std::nullopt;
  auto ext = read_field(object, record, "ext", extract_opaque_list);
  if (!ext) return std::nullopt;
  return vozivo::InstanceCreateInfo{std::move(*application_info), std::move(*enabled_extensions), *node_id,
                                    std::move(*ext)};
}

std::optional<vozivo::ModuleSourceType> extract_module_source_type(PyObject* object) {
  auto value = extract_width<std::uint32_t>(object);
  if (!value) return std::nullopt;
  if (*value != 0) {
    PyErr_Format(PyExc_ValueError, "invalid ModuleSourceType %lu: only 0 (assembly text) exists",
                 static_cast<unsigned long>(*value));
    return std::nullopt;
  }
  return vozivo::ModuleSourceType::Assembly;
}

std::optional<vozivo::ModuleSourceInfo> extract_module_source_info(PyObject* object) {
  constexpr const char* record = "ModuleSourceInfo";
  auto source_type = read_field(object, record, "source_type", extract_module_source_type);
  if (!source_type) return std::nullopt;
  auto filename = read_field(object, record, "filename", extract_optional_text);
  if (!filename) return std::nullopt;
  auto data = read_field(object, record, "data", extract_text);
  if (!data) return std::nullopt;
  return vozivo::ModuleSourceInfo{*source_type, std::move(*filename), std::move(*data)};
}

std::optional<vozivo::ModuleCompileInfo> extract_module_compile_info(PyObject* object) {
  auto sources = read_field(object, "ModuleCompileInfo", "sources", [](PyObject* value) {
    return extract_sequence(value, extract_module_source_info);
  });
  if (!sources) return std::nullopt;
  return vozivo::ModuleCompileInfo{std::move(*sources)};
}

}  // namespace zvpi_sys
