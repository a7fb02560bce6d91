// Operand and type walks over records with field lists, and over variants of such records (the
// instruction and the terminator). Which fields hold operands and which hold types is decided by the
// field's type alone, so a record needs nothing beyond its field list to take part.
#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/modules/instructions/meta.hpp"
#include "zodorov/src/modules/symbols.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/fields.hpp"

namespace zodorov {

namespace detail {
template <class V>
struct is_record_variant : std::false_type {};
template <FieldRecord... Records>
struct is_record_variant<std::variant<Records...>> : std::true_type {};
}  // namespace detail

/// A variant whose alternatives all list their fields (`ZoDorov`, `ZvTerminator`).
template <class V>
concept RecordVariant = detail::is_record_variant<std::remove_cvref_t<V>>::value;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Every field type is classified as holding operands, holding types, or holding neither, so that a
// field of a new type cannot slip past the walks: it fails to compile until it is classified here.
template <class T>
concept OperandField = std::is_same_v<T, Operand> || std::is_same_v<T, std::optional<Operand>> ||
    std::is_same_v<T, OperandList> || std::is_same_v<T, PhiValues> || std::is_same_v<T, MetaProbOperand>;
template <class T>
concept TypeField = std::is_same_v<T, Typeref> || std::is_same_v<T, std::optional<Typeref>>;
template <class T>
constexpr bool inert_field() {
  if constexpr (is_optional<T>::value)
    return inert_field<typename T::value_type>();
  else
    return std::is_enum_v<T> || std::is_arithmetic_v<T> || std::is_same_v<T, Name> ||
           std::is_same_v<T, Label> || std::is_same_v<T, IndexList> || std::is_same_v<T, AnalysisStatistic> ||
           std::is_same_v<T, CallingConvention>;
}
template <class T>
concept InertField = inert_field<T>();

template <class T, class Visit>
constexpr void operands_in_field(T& field, Visit& visit) {
  using U = std::remove_const_t<T>;
  static_assert(OperandField<U> || TypeField<U> || InertField<U>, "classify this field type for the walks");
  if constexpr (std::is_same_v<U, Operand>) {
    visit(field);
  } else if constexpr (std::is_same_v<U, std::optional<Operand>>) {
    if (field) visit(*field);
  } else if constexpr (std::is_same_v<U, OperandList>) {
    for (auto& operand : field) visit(operand);
  } else if constexpr (std::is_same_v<U, PhiValues>) {
    for (auto& incoming : field) visit(incoming.first);  // the labels are not operands
  } else if constexpr (std::is_same_v<U, MetaProbOperand>) {
    visit(field.operand);
  }
}
template <class T, class Visit>
constexpr void types_in_field(T& field, Visit& visit) {
  using U = std::remove_const_t<T>;
  static_assert(OperandField<U> || TypeField<U> || InertField<U>, "classify this field type for the walks");
  if constexpr (std::is_same_v<U, Typeref>) {
    visit(field);
  } else if constexpr (std::is_same_v<U, std::optional<Typeref>>) {
    if (field) visit(*field);
  }
}
}  // namespace detail

/// Calls `visit(operand)` for every operand in field order; the operand is writable when the record
/// is.
template <FieldRecord R, class Visit>
constexpr void for_each_operand(R&& record, Visit&& visit) {
  for_each_field(record, [&](std::string_view, auto& field) { detail::operands_in_field(field, visit); });
}
template <RecordVariant V, class Visit>
constexpr void for_each_operand(V&& variant, Visit&& visit) {
  std::visit([&](auto& record) { for_each_operand(record, visit); }, variant);
}

/// Calls `visit(type)` for every type held by the record's own type fields, in field order; the types
/// of `Undef` operands are not among them.
template <FieldRecord R, class Visit>
constexpr void for_each_referenced_type(R&& record, Visit&& visit) {
  for_each_field(record, [&](std::string_view, auto& field) { detail::types_in_field(field, visit); });
}
template <RecordVariant V, class Visit>
constexpr void for_each_referenced_type(V&& variant, Visit&& visit) {
  std::visit([&](auto& record) { for_each_referenced_type(record, visit); }, variant);
}

/// Replaces every type of the record — its own type fields and the types of its `Undef` operands —
/// that is a key of `map` by the mapped identifier; the others (wildcards among them) stay.
template <class R, class Map = IdMap>
requires FieldRecord<R> || RecordVariant<R>
void remap_types(R& record, const Map& map) {
  auto remap = [&](Typeref& type) {
    if (auto found = map.find(type); found != map.end()) type = found->second;
  };
  for_each_referenced_type(record, remap);
  for_each_operand(record, [&](Operand& operand) {
    if (auto* undef = std::get_if<Undef>(&operand)) remap(undef->ty);
  });
}

}  // namespace zodorov
