/*
 * Turns Python request objects into owned engine records by reading named attributes one at a time
 * through read_field, each with its own converter. read_record runs the fields in declaration
 * order and stops at the first that fails, leaving that field's Python exception pending. Nested
 * records reuse the extractors defined earlier, such as the version and application readers.
 * Module sources also read a data attribute last, whose text can be lent: the engine record then
 * holds a reference that keeps the lending Python object alive.
 */
#include "zvpi_sys/src/records.hpp"

#include "zvpi_sys/src/extract.hpp"
#include "zvpi_sys/src/loaders.hpp"

namespace zvpi_sys {
namespace {

template <class Unsigned>
std::optional<Unsigned> extract_width(PyObject* object) {
  // The bound is the type's own maximum (65535 for std::uint16_t), so a value within the bound
  // survives the narrowing cast.
  auto value = extract_unsigned(object, std::numeric_limits<Unsigned>::max());
  if (!value) return std::nullopt;
  return static_cast<Unsigned>(*value);
}

std::optional<std::vector<std::string>> extract_text_list(PyObject* object) {
  return extract_sequence(object, extract_text);
}

// One field of a record: its attribute name, its conversion and the member it fills.
template <auto Member, class Convert>
struct Field {
  const char* name;
  Convert convert;
};
template <auto Member, class Convert>
Field<Member, Convert> field(const char* name, Convert convert) {
  return {name, convert};
}

// Reads the fields in order into a record; the first that fails ends it with its error set.
template <class Record, auto... Members, class... Converts>
std::optional<Record> read_record(PyObject* object, const char* record, Field<Members, Converts>... fields) {
  Record out{};
  // The && fold evaluates left to right and short-circuits, so no later field is read once one has
  // failed.
  const bool read = ([&] {
    auto value = read_field(object, record, fields.name, fields.convert);
    if (value) out.*Members = std::move(*value);
    return value.has_value();
  }() && ...);
  if (!read) return std::nullopt;
  return out;
}

}  // namespace

std::optional<vozivo::VersionInfo> extract_version_info(PyObject* object) {
  using R = vozivo::VersionInfo;
  return read_record<R>(object, "VersionInfo", field<&R::major>("major", extract_width<std::uint16_t>),
                        field<&R::minor>("minor", extract_width<std::uint16_t>),
                        field<&R::patch>("patch", extract_width<std::uint16_t>));
}

std::optional<vozivo::ApplicationInfo> extract_application_info(PyObject* object) {
  using R = vozivo::ApplicationInfo;
  return read_record<R>(object, "ApplicationInfo",
                        field<&R::application_version>("application_version", extract_version_info),
                        field<&R::application_name>("application_name", extract_text),
                        field<&R::engine_version>("engine_version", extract_version_info),
                        field<&R::engine_name>("engine_name", extract_text));
}

std::optional<vozivo::InstanceCreateInfo> extract_instance_create_info(PyObject* object) {
  using R = vozivo::InstanceCreateInfo;
  return read_record<R>(object, "InstanceCreateInfo",
                        field<&R::application_info>("application_info", extract_application_info),
                        field<&R::enabled_extensions>("enabled_extensions", extract_text_list),
                        field<&R::node_id>("node_id", extract_width<std::uint32_t>),
                        field<&R::ext>("ext", extract_opaque_list));
}

std::optional<vozivo::ModuleSourceType> extract_module_source_type(PyObject* object) {
  auto value = extract_width<std::uint32_t>(object);
  if (!value) return std::nullopt;
  // Only 0 is accepted; an input of 1 is read as a width but fails here with ValueError.
  if (*value != 0) {
    PyErr_Format(PyExc_ValueError, "invalid ModuleSourceType %lu: only 0 (assembly text) exists",
                 static_cast<unsigned long>(*value));
    return std::nullopt;
  }
  return vozivo::ModuleSourceType::Assembly;
}

std::optional<vozivo::ModuleSourceInfo> extract_module_source_info(PyObject* object) {
  using R = vozivo::ModuleSourceInfo;
  auto info = read_record<R>(object, "ModuleSourceInfo",
                             field<&R::source_type>("source_type", extract_module_source_type),
                             field<&R::filename>("filename", extract_optional_text));
  if (!info) return std::nullopt;
  // data is read after the record's other fields, so a bad source_type or filename stops the
  // reading before any buffer is lent.
  auto text = read_field(object, "ModuleSourceInfo", "data", extract_lent_text);
  if (!text) return std::nullopt;
  info->data = std::move(text->copy);
  if (text->lent) {
    // lent_data points into the lender's storage, so it stays valid only while info->lender keeps
    // the object alive.
    info->lent_data = text->lent;
    // Let go of by the compile on the thread that called it, which holds the interpreter lock.
    info->lender = std::shared_ptr<const void>(text->lender.release(), [](const void* lender) {
      Py_DECREF(static_cast<PyObject*>(const_cast<void*>(lender)));
    });
  }
  return info;
}

std::optional<vozivo::ModuleCompileInfo> extract_module_compile_info(PyObject* object) {
  using R = vozivo::ModuleCompileInfo;
  // Each element of the sources sequence is read as a full ModuleSourceInfo, and the first element
  // that fails ends the whole record.
  return read_record<R>(object, "ModuleCompileInfo", field<&R::sources>("sources", [](PyObject* value) {
                          return extract_sequence(value, extract_module_source_info);
                        }));
}

}  // namespace zvpi_sys
