/*
 * Turns Python configuration objects into engine records by finding a loader under the object's
 * fully qualified type name, and supplies the logger's loader. That loader reads a level and a
 * Python callable. The callable is wrapped in a shared PythonCallable, which builds a dict from
 * each engine log record and calls it with the interpreter lock taken, reporting any exception as
 * unraisable. A static Registration adds the loader while the library loads, so
 * extract_opaque_object can find it by name.
 */
#include "zvpi_sys/src/loaders.hpp"

#include <fmt/format.h>

#include <functional>

#include "vozivo/src/ext/zvlog/zvlog.hpp"
#include "vozivo/src/utils/stdout.hpp"
#include "zodorov/src/utils/debug.hpp"
#include "zvpi_sys/src/extract.hpp"

namespace zvpi_sys {
namespace {

/// "module.qualname", or the qualified name alone for builtins and __main__.
std::optional<std::string> qualified_type_name(PyObject* object) {
  // For example, a class LogCreateInfoEXT defined in zvpi.api.ext.zvlog gives
  // "zvpi.api.ext.zvlog.LogCreateInfoEXT", the name the registry is keyed by, while int gives
  // "int".
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module = Ref::steal(PyObject_GetAttr(type, interned("__module__")));
  if (!module) return std::nullopt;
  Ref qualname = Ref::steal(PyObject_GetAttr(type, interned("__qualname__")));
  if (!qualname) return std::nullopt;
  auto module_text = extract_text(module.get());
  if (!module_text) return std::nullopt;
  auto qualname_text = extract_text(qualname.get());
  if (!qualname_text) return std::nullopt;
  if (*module_text == "builtins" || *module_text == "__main__") return qualname_text;
  return *module_text + "." + *qualname_text;
}

// ---- the logger's configuration record ----

std::optional<vozivo::LogLevelEXT> extract_log_level(PyObject* object) {
  // The value is first read as an unsigned int up to UINT32_MAX. Anything above the numeric value
  // of LogLevelEXT::Error then raises ValueError.
  auto value = extract_unsigned(object, UINT32_MAX);
  if (!value) return std::nullopt;
  if (*value > static_cast<std::uint64_t>(vozivo::LogLevelEXT::Error)) {
    PyErr_Format(PyExc_ValueError, "Invalid LogLevelEXT value: %llu",
                 static_cast<unsigned long long>(*value));
    return std::nullopt;
  }
  return static_cast<vozivo::LogLevelEXT>(*value);
}

/// The datetime.datetime class, looked up once (the datetime C API is not part of the stable ABI).
PyObject* datetime_class() {
  // Imported once; a failed import or lookup leaves null, which record_dict treats as a conversion
  // failure.
  static PyObject* cls = [] {
    Ref module = Ref::steal(PyImport_ImportModule("datetime"));
    return module ? PyObject_GetAttrString(module.get(), "datetime") : nullptr;
  }();
  return cls;
}

Ref optional_text(const std::optional<std::string>& text) {
  if (!text) return Ref::borrow(Py_None);
  // Invalid UTF-8 bytes become U+FFFD instead of failing the conversion.
  return Ref::steal(PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "replace"));
}

/// The record as the dict a log callable receives, keys in their fixed order.
Ref record_dict(const vozivo::LogMessageEXT& record) {
  const auto& t = record.timepoint;
  PyObject* cls = datetime_class();
  if (cls == nullptr) return Ref();
  // datetime accepts only seconds 0..59, so a leap second 60 is clamped to 59. Nanoseconds become
  // microseconds: 123456789 ns gives 123456.
  Ref timepoint = Ref::steal(PyObject_CallFunction(cls, "iiiiiil", static_cast<int>(t.year), t.month, t.day,
                                                   t.hour, t.minute, std::min<int>(t.second, 59),
                                                   static_cast<long>(t.nanosecond / 1000)));
  Ref dict = Ref::steal(PyDict_New());
  if (!timepoint || !dict) return Ref();
  // These values are parallel to keys below. A conversion that failed leaves a null Ref here,
  // which the loop catches.
  Ref values[] = {
      Ref::steal(PyLong_FromUnsignedLong(static_cast<unsigned long>(record.level))),
      timepoint,
      Ref::steal(PyUnicode_DecodeUTF8(record.message.data(), static_cast<Py_ssize_t>(record.message.size()),
                                      "replace")),
      Ref::steal(PyUnicode_DecodeUTF8(record.module.data(), static_cast<Py_ssize_t>(record.module.size()),
                                      "replace")),
      optional_text(record.file),
      record.line ? Ref::steal(PyLong_FromUnsignedLong(*record.line)) : Ref::borrow(Py_None),
      optional_text(record.thread_name),
  };
  static const char* const keys[] = {"level", "timepoint", "message",    "module",
                                     "file",  "line",      "thread_name"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    // The first null value or failed insertion ends the dict with an empty Ref and that exception
    // pending.
    if (!values[i] || PyDict_SetItem(dict.get(), interned(keys[i]), values[i].get()) != 0) return Ref();
  }
  return dict;
}

/// Owns a reference to the Python callable; released with the interpreter lock taken, whatever
/// thread drops the last copy of the callback.
class PythonCallable {
 public:
  explicit PythonCallable(PyObject* object) : callable_(Ref::borrow(object)) {}
  PythonCallable(const PythonCallable&) = delete;
  PythonCallable& operator=(const PythonCallable&) = delete;
  // The last copy of the callback may be dropped on an engine thread that does not hold the
  // interpreter lock, so the reference is released under PyGILState_Ensure.
  ~PythonCallable() {
    PyGILState_STATE state = PyGILState_Ensure();
    callable_ = Ref();
    PyGILState_Release(state);
  }

  void operator()(vozivo::LogMessageEXT record) const {
    PyGILState_STATE state = PyGILState_Ensure();
    {
      // A log callable is expected to return normally. When it raises (or the record cannot be
      // converted) the exception is reported as unraisable and the engine goes on: a failing
      // logger must not fail the compile or load that wrote the record.
      SavedError pending;
      Ref dict = record_dict(record);
      Ref result =
          dict ? Ref::steal(PyObject_CallFunctionObjArgs(callable_.get(), dict.get(), nullptr)) : Ref();
      // A failed dict conversion and a raising callable both end here, reported with the callable
      // as context.
      if (!result) PyErr_WriteUnraisable(callable_.get());
    }
    PyGILState_Release(state);
  }

 private:
  Ref callable_;
};

std::optional<vozivo::LogCallbackEXT> extract_log_callback(PyObject* object) {
  if (PyCallable_Check(object) == 0) {
    PyErr_SetString(PyExc_TypeError, "Expected a callable object for LogCallbackEXT");
    return std::nullopt;
  }
  // All copies of the std::function share one holder, so the Python reference is released once,
  // when the last copy goes.
  auto holder = std::make_shared<PythonCallable>(object);
  auto call = std::make_shared<const std::function<void(vozivo::LogMessageEXT)>>(
      [holder](vozivo::LogMessageEXT record) { (*holder)(std::move(record)); });
  return vozivo::LogCallbackEXT{std::move(call), object};
}

std::unique_ptr<vozivo::OpaqueObject> load_log_create_info(PyObject* object) {
  // Fields are read in order: a failed level stops before the callback is read.
  auto level = read_field(object, "LogCreateInfoEXT", "level", extract_log_level);
  if (!level) return nullptr;
  auto callback = read_field(object, "LogCreateInfoEXT", "callback", extract_log_callback);
  if (!callback) return nullptr;
  return std::make_unique<vozivo::LogCreateInfoEXT>(*level, std::move(*callback));
}

// Constructed while the library loads, adding this loader before any lookup walks the registry.
const PyOpaqueObjectLoadersRegistry::Registration log_create_info_loader{
    OpaqueLoaderRecord{"zvpi.api.ext.zvlog.LogCreateInfoEXT", load_log_create_info}};

}  // namespace

std::unique_ptr<vozivo::OpaqueObject> extract_opaque_object(PyObject* object) {
  auto type_name = qualified_type_name(object);
  if (!type_name) return nullptr;
  for (const OpaqueLoaderRecord& record : PyOpaqueObjectLoadersRegistry::records()) {
    // Takes the first record whose name matches exactly. The loader's result, and any exception it
    // leaves pending, are returned unchanged.
    if (record.type_name == *type_name) return record.loader(object);
  }
  // No match: every registered name is gathered for the message.
  std::vector<std::string> known;
  for (const OpaqueLoaderRecord& record : PyOpaqueObjectLoadersRegistry::records())
    known.emplace_back(record.type_name);
  std::string message = fmt::format("No loader registered for type '{}'. Possible types are: {}", *type_name,
                                    zodorov::debug_list(known));
  vozivo::write_stdout_line(message);
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

std::optional<vozivo::OpaqueList> extract_opaque_list(PyObject* sequence) {
  auto records = extract_sequence(
      sequence, [](PyObject* element) -> std::optional<std::unique_ptr<vozivo::OpaqueObject>> {
        auto record = extract_opaque_object(element);
        if (!record) return std::nullopt;
        return record;
      });
  if (!records) {
    // The same field name OpaqueList.0 is used whichever element failed.
    wrap_field_error("OpaqueList", "0");
    return std::nullopt;
  }
  return vozivo::OpaqueList{std::move(*records)};
}

}  // namespace zvpi_sys
