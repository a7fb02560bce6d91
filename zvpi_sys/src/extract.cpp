/*
 * Converts Python objects into C++ values for request records, and turns pending exceptions into
 * text. Extractors return a value, or nothing with a Python exception pending, while str_of and
 * type_name clear what they raise. extract_lent_text uses a copy-free view of an ASCII str where
 * PyUnicode_AsUTF8AndSize is found at run time, and otherwise falls back to extract_text.
 */
#include "zvpi_sys/src/extract.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace zvpi_sys {
namespace {

// str() of the object as UTF-8, or nothing with no exception left pending: a failing str() and a
// failing encode (lone surrogates) are both cleared.
std::optional<std::string> str_of(PyObject* object) {
  Ref text = Ref::steal(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return std::nullopt;
  }
  auto utf8 = extract_text(text.get());
  if (!utf8) PyErr_Clear();
  return utf8;
}

using Utf8InPlace = const char* (*)(PyObject*, Py_ssize_t*);

// PyUnicode_AsUTF8AndSize joined the limited API only in 3.10: it is looked up, and used, only from
// that version on.
Utf8InPlace utf8_in_place() {
  // Decided once per process. For example, "3.12.1 ..." parses as (3, 12), which is at least (3,
  // 10), so the symbol is looked up, while "3.9.7" gives (3, 9) and null. A null from dlsym also
  // leaves only the copying path.
  static const Utf8InPlace function = []() -> Utf8InPlace {
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(Py_GetVersion(), "%u.%u", &major, &minor) != 2 ||
        std::pair{major, minor} < std::pair{3u, 10u})
      return nullptr;
    return reinterpret_cast<Utf8InPlace>(dlsym(RTLD_DEFAULT, "PyUnicode_AsUTF8AndSize"));
  }();
  return function;
}

// Only an ASCII str is its own UTF-8; any other would gain a cached UTF-8 copy for its lifetime.
bool is_ascii(PyObject* text) {
  // str.isascii is called unbound on the object. A failure is cleared and counts as not ASCII,
  // which sends the caller to the copying path.
  Ref ascii =
      Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "isascii", "O", text));
  if (!ascii) PyErr_Clear();
  return ascii.get() == Py_True;
}

}  // namespace

std::optional<std::uint64_t> extract_unsigned(PyObject* object, std::uint64_t max) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) return std::nullopt;
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // -1 is also a valid result (2**64 - 1), so only a pending error marks failure. Negative and
  // too-large ints fail here with the interpreter's OverflowError.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return std::nullopt;
  // For example, max = UINT32_MAX and 4294967296 gives "4294967296 is out of range (at most
  // 4294967295)".
  if (value > max) {
    PyErr_Format(PyExc_OverflowError, "%llu is out of range (at most %llu)", value,
                 static_cast<unsigned long long>(max));
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::string> extract_text(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "expected a str");
    return std::nullopt;
  }
  // PyUnicode_AsUTF8AndSize joined the limited API only in 3.10.
  Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(object));
  if (!utf8) return std::nullopt;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(utf8.get(), &data, &size) != 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<LentText> extract_lent_text(PyObject* object) {
  // The view is taken only when all three hold. A non-str goes straight to extract_text, which
  // raises the TypeError.
  if (PyUnicode_Check(object) && utf8_in_place() != nullptr && is_ascii(object)) {
    Py_ssize_t size = 0;
    // `lender` refers to the str whose own buffer the view covers.
    if (const char* data = utf8_in_place()(object, &size))
      return LentText{{}, std::string_view(data, static_cast<std::size_t>(size)), Ref::borrow(object)};
    PyErr_Clear();  // the copy below meets the same failure and reports it
  }
  auto copy = extract_text(object);
  if (!copy) return std::nullopt;
  return LentText{std::move(*copy), std::nullopt, Ref()};
}

std::optional<std::optional<std::string>> extract_optional_text(PyObject* object) {
  if (object == Py_None) return std::optional<std::string>();
  auto text = extract_text(object);
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

PyObject* interned(const char* name) {
  // Keyed by the literal's address: every caller passes a string literal.
  static std::mutex lock;
  static std::map<const char*, PyObject*> names;
  {
    std::lock_guard guard(lock);
    if (auto found = names.find(name); found != names.end()) return found->second;
  }
  // The string is made outside the lock, so two threads may both make it. emplace keeps the first,
  // the loser's reference is dropped, and kept entries are never removed.
  PyObject* made = PyUnicode_InternFromString(name);
  if (made == nullptr) return nullptr;
  std::lock_guard guard(lock);
  auto [it, inserted] = names.emplace(name, made);
  if (!inserted) Py_DECREF(made);
  return it->second;
}

std::string type_name(PyObject* object) {
  Ref name = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(object)), interned("__name__")));
  std::optional<std::string> text = name ? extract_text(name.get()) : std::nullopt;
  PyErr_Clear();
  return text.value_or("?");
}

void wrap_field_error(const char* record, const char* field) {
  SavedError cause;
  cause.drop();
  std::string message = std::string("failed to extract field ") + record + "." + field;
  Ref error = Ref::steal(PyObject_CallFunction(PyExc_TypeError, "s", message.c_str()));
  if (!error) return;
  // PyException_SetCause steals a reference, hence the extra one made here.
  if (cause.value()) PyException_SetCause(error.get(), Ref::borrow(cause.value()).release());
  PyErr_SetObject(PyExc_TypeError, error.get());
}

std::string take_error_message() {
  SavedError error;
  error.drop();
  if (!error.value()) return "<exception str() failed>";
  return str_of(error.value()).value_or("<exception str() failed>");
}

std::string take_error_display() {
  SavedError error;
  error.drop();
  std::string name = "<unknown>";
  if (error.type()) {
    Ref qualname = Ref::steal(PyObject_GetAttrString(error.type(), "__qualname__"));
    if (qualname) {
      if (auto text = extract_text(qualname.get())) name = *text;
    }
    PyErr_Clear();
  }
  std::optional<std::string> message = error.value() ? str_of(error.value()) : std::nullopt;
  // For example, a pending ValueError("bad") gives "ValueError: bad".
  return name + ": " + message.value_or("<exception str() failed>");
}

}  // namespace zvpi_sys
