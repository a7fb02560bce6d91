// Reading request records out of Python objects.
//
// Every conversion returns the value, or nothing with a Python exception pending. Records are read
// field by field in declaration order: an attribute that cannot be looked up fails the record with
// that exception unchanged, a value that cannot be converted with a new TypeError
// "failed to extract field {record}.{field}" whose cause is the conversion's exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {

/// A Python int (bool included) or an object with __index__, within 0..max. Negative or larger
/// values raise OverflowError; other types TypeError.
std::optional<std::uint64_t> extract_unsigned(PyObject* object, std::uint64_t max);

/// A str (or subclass) as UTF-8; lone surrogates raise UnicodeEncodeError, other types TypeError.
std::optional<std::string> extract_text(PyObject* object);

/// A str's text as UTF-8 for the length of one call: the str's own bytes, lent without a copy, where
/// the interpreter holds them as they are (an ASCII str, from 3.10 on), else a copy as `extract_text`
/// makes it (and fails).
struct LentText {
  std::string copy;
  std::optional<std::string_view> lent;
  Ref lender;  // the str that `lent` points into
};
std::optional<LentText> extract_lent_text(PyObject* object);

/// None as nothing, anything else as text.
std::optional<std::optional<std::string>> extract_optional_text(PyObject* object);

/// The interned attribute name, made once per process.
PyObject* interned(const char* name);

/// The `__name__` of the object's type ("?" when it cannot be read); leaves no exception pending.
std::string type_name(PyObject* object);

/// Raises TypeError "failed to extract field {record}.{field}" with the pending exception as cause.
void wrap_field_error(const char* record, const char* field);

/// Reads one field: looks the attribute up and converts its value.
template <class Convert>
auto read_field(PyObject* object, const char* record, const char* field, Convert&& convert)
    -> decltype(convert(object)) {
  Ref value = Ref::steal(PyObject_GetAttr(object, interned(field)));
  if (!value) return std::nullopt;
  auto converted = convert(value.get());
  if (!converted) wrap_field_error(record, field);
  return converted;
}

/// A sequence (not a str) converted element by element, in order; the first failing element ends it.
template <class Convert>
auto extract_sequence(PyObject* object, Convert&& convert)
    -> std::optional<std::vector<typename decltype(convert(object))::value_type>> {
  using Element = typename decltype(convert(object))::value_type;
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return std::nullopt;
  }
  if (PySequence_Check(object) == 0) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be cast as 'Sequence'", type_name(object).c_str());
    return std::nullopt;
  }
  std::vector<Element> elements;
  // The length is only a sizing hint: a sequence that cannot tell it is still iterated. The hint
  // is capped so a lying __len__ cannot make us allocate.
  Py_ssize_t hint = PySequence_Size(object);
  if (hint < 0)
    PyErr_Clear();
  else
    elements.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, 4096)));
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (!iterator) return std::nullopt;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    auto converted = convert(item.get());
    if (!converted) return std::nullopt;
    elements.push_back(std::move(*converted));
  }
  if (PyErr_Occurred() != nullptr) return std::nullopt;
  return elements;
}

/// The pending exception as "{type qualname}: {str}" (": <exception str() failed>" when str fails),
/// clearing it.
std::string take_error_display();

/// The pending exception's str(), clearing it.
std::string take_error_message();

}  // namespace zvpi_sys
