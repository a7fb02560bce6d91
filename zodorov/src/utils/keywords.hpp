// Keyword enumerations: each enumeration lists its spellings once, in value order, and the text form
// and `from_str` are derived from that list. The position of a spelling is the value's index, which
// is also its storage value, so the table must never be reordered.
//
//   enum class IShiftVariant : std::uint8_t { Lsl, Lsr, Asr, Rol, Ror };
//   template <> inline constexpr std::array keyword_spellings<IShiftVariant> = {
//       std::string_view{"lsl"}, "lsr", "asr", "rol", "ror"};
//
// Enumerations whose values also have a debug name (the enumerator's own name) are declared from one
// X-macro list with ZV_KEYWORD_ENUM, which derives the enumeration, its spellings and its names:
//
//   #define ZV_ISHIFT_VARIANTS(X) X(Lsl, "lsl") X(Lsr, "lsr") X(Asr, "asr") X(Rol, "rol") X(Ror, "ror")
//   ZV_KEYWORD_ENUM(IShiftVariant, ZV_ISHIFT_VARIANTS);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zodorov {

namespace detail {
/// True when no two entries are equal (a keyword must name one value only).
template <std::size_t N>
constexpr bool distinct(const std::array<std::string_view, N>& entries) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (entries[i] == entries[j]) return false;
  return true;
}
}  // namespace detail

/// The spellings of a keyword enumeration, indexed by value. Specialise for each enumeration.
template <class Enum>
inline constexpr std::array<std::string_view, 0> keyword_spellings{};

template <class Enum>
inline constexpr std::size_t keyword_count = keyword_spellings<Enum>.size();

/// The debug names of a keyword enumeration (its enumerators' names), indexed by value.
template <class Enum>
inline constexpr std::array<std::string_view, 0> keyword_names{};

/// The debug name of a value, as in Wrap.
template <class Enum>
constexpr std::string_view keyword_name(Enum value) {
  return keyword_names<Enum>[static_cast<std::size_t>(value)];
}

/// The spelling of a value (its text form).
template <class Enum>
constexpr std::string_view keyword(Enum value) {
  return keyword_spellings<Enum>[static_cast<std::size_t>(value)];
}

/// The value whose spelling equals `text` exactly (case-sensitive), searching in value order.
template <class Enum>
constexpr std::optional<Enum> keyword_from_str(std::string_view text) {
  for (std::size_t i = 0; i < keyword_count<Enum>; ++i)
    if (keyword_spellings<Enum>[i] == text) return static_cast<Enum>(i);
  return std::nullopt;
}

/// The value with storage index `index`, or nothing when the index names no value.
template <class Enum>
constexpr std::optional<Enum> keyword_from_index(std::size_t index) {
  if (index >= keyword_count<Enum>) return std::nullopt;
  return static_cast<Enum>(index);
}

}  // namespace zodorov

// Rows may carry further columns after the spelling (a float kind's size, say); these ignore them.
#define ZV_KEYWORD_ENUMERATOR_(name, spelling, ...) name,
#define ZV_KEYWORD_SPELLING_(name, spelling, ...) std::string_view{spelling},
#define ZV_KEYWORD_NAME_(name, spelling, ...) std::string_view{#name},

/// Declares `enum class Enum : std::uint8_t` with its spellings and debug names from one X-macro list
/// of (Name, "spelling") entries. Use in namespace zodorov.
#define ZV_KEYWORD_ENUM(Enum, LIST)                                                   \
  enum class Enum : std::uint8_t { LIST(ZV_KEYWORD_ENUMERATOR_) };                    \
  template <>                                                                         \
  inline constexpr std::array keyword_spellings<Enum> = {LIST(ZV_KEYWORD_SPELLING_)}; \
  template <>                                                                         \
  inline constexpr std::array keyword_names<Enum> = {LIST(ZV_KEYWORD_NAME_)};         \
  static_assert(::zodorov::detail::distinct(keyword_spellings<Enum>), #Enum " spellings repeat")
