// Keyword enumerations: each enumeration lists its spellings once, in value order, and the text form
// and `from_str` are derived from that list. The position of a spelling is the value's index, which
// is also its storage value, so the table must never be reordered.
//
//   enum class IShiftVariant : std::uint8_t { Lsl, Lsr, Asr, Rol, Ror };
//   template <> inline constexpr std::array keyword_spellings<IShiftVariant> = {
//       std::string_view{"lsl"}, "lsr", "asr", "rol", "ror"};
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zodorov {

/// The spellings of a keyword enumeration, indexed by value. Specialise for each enumeration.
template <class Enum>
inline constexpr std::array<std::string_view, 0> keyword_spellings{};

template <class Enum>
inline constexpr std::size_t keyword_count = keyword_spellings<Enum>.size();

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
