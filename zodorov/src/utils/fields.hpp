// Named field lists: a record declares its fields once, in declaration order (which is also their
// order in the binary encoding and in error messages), with ZV_RECORD_FIELDS, which declares the
// members and `static constexpr auto fields()`, a tuple of `Field`s. Operand walks, type remapping,
// equality, hashing, the debug form, messages and the encoding are all written once over these
// lists, so a new field is one line in its record and every operation picks it up:
//
//   struct Jump {
//     ZV_RECORD_FIELDS(Jump,
//                      (Label, target));
//   };
//
// Each entry is (type, member) or (type, member, "name") when the member cannot carry the field's name
// (`volatile` is a C++ keyword). A type with a comma needs an alias. Members are value-initialised.
#pragma once

#include <boost/preprocessor/comparison/equal.hpp>
#include <boost/preprocessor/control/iif.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/tuple/size.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zodorov {

/// One field of a record: its name (as the debug form shows it) and its member.
template <class Record, class T>
struct Field {
  using type = T;
  std::string_view name;
  T Record::*member;
};
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;

#define ZV_RECORD_MEMBER_(r, Self, field) BOOST_PP_TUPLE_ELEM(0, field) BOOST_PP_TUPLE_ELEM(1, field){};
#define ZV_RECORD_FIELD_NAME_(field)                                                         \
  BOOST_PP_IIF(BOOST_PP_EQUAL(BOOST_PP_TUPLE_SIZE(field), 3), BOOST_PP_TUPLE_ELEM(2, field), \
               BOOST_PP_STRINGIZE(BOOST_PP_TUPLE_ELEM(1, field)))
#define ZV_RECORD_ENTRY_(r, Self, field) \
  ::zodorov::Field{ZV_RECORD_FIELD_NAME_(field), &Self::BOOST_PP_TUPLE_ELEM(1, field)},

/// Declares the members of record `Self` and its field list from (type, member[, "name"]) entries.
#define ZV_RECORD_FIELDS(Self, ...)                                                                          \
  BOOST_PP_SEQ_FOR_EACH(ZV_RECORD_MEMBER_, Self, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))                      \
  static constexpr auto fields() {                                                                           \
    return std::tuple{BOOST_PP_SEQ_FOR_EACH(ZV_RECORD_ENTRY_, Self, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))}; \
  }                                                                                                          \
  static_assert(true, "")

/// A record that lists its fields.
template <class R>
concept FieldRecord = requires {
  std::remove_cvref_t<R>::fields();
};

/// Calls `visit(name, value)` for every field of `record` in declaration order; `value` is const
/// when `record` is.
template <FieldRecord R, class Visit>
constexpr void for_each_field(R&& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, record.*(field.member)), ...); },
             std::remove_cvref_t<R>::fields());
}

/// References to every field in declaration order, so generic code (the binary encoding, error
/// messages) reads every record through `tie_fields`. Records without fields are left to the code
/// for empty records.
template <FieldRecord R>
requires(std::tuple_size_v<decltype(std::remove_const_t<R>::fields())> >
         0) constexpr auto tie_fields(R& record) {
  return std::apply([&](const auto&... field) { return std::tie(record.*(field.member)...); },
                    std::remove_const_t<R>::fields());
}

/// Field-wise equality of two records of the same type.
template <FieldRecord R>
constexpr bool operator==(const R& a, const R& b) {
  return std::apply([&](const auto&... field) { return ((a.*(field.member) == b.*(field.member)) && ...); },
                    R::fields());
}

namespace detail {
// Counts an aggregate's members by initialising it with ever more "convert to anything" values; it
// lets records prove at compile time that their field list misses no member.
struct AnyMember {
  template <class T>
  operator T() const;  // never defined: only used in unevaluated requires-expressions
};
template <class T, std::size_t... I>
constexpr bool initialisable_with(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyMember{})...}; };
}
template <class T, std::size_t N = 0>
constexpr std::size_t aggregate_arity() {
  if constexpr (initialisable_with<T>(std::make_index_sequence<N + 1>{}))
    return aggregate_arity<T, N + 1>();
  else
    return N;
}
}  // namespace detail

/// True when the field list of `R` names as many fields as the aggregate has members.
template <FieldRecord R>
inline constexpr bool lists_every_member =
    detail::aggregate_arity<R>() == std::tuple_size_v<decltype(R::fields())>;

/// For a record whose members cannot be declared by ZV_RECORD_FIELDS (a type declared beneath the
/// encoding, a member whose default is not its zero value): declares `tie_fields(Type&)` and
/// `tie_fields(const Type&)` beside it. The names are binding names only, but their count must match
/// the record's members exactly, so a member missing here is a compile error.
#define ZV_FIELDS(Type, ...)                             \
  template <class Self>                                  \
  requires std::same_as<std::remove_const_t<Self>, Type> \
  constexpr auto tie_fields(Self& self) {                \
    auto& [__VA_ARGS__] = self;                          \
    return std::tie(__VA_ARGS__);                        \
  }

/// Records with a field list.
template <class T>
concept HasFields = requires(T& value) {
  tie_fields(value);
};

}  // namespace zodorov
