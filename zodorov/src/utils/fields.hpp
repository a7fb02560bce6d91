// Field lists of plain records. `ZV_FIELDS(Type, a, b, c)` lets generic code (the binary encoding,
// error messages) visit a record's fields in declaration order through `tie_fields(record)`.
// The names are binding names only, but their count must match the record's fields exactly, so a
// field added to the record without being added here is a compile error rather than a silently
// dropped value.
#pragma once

#include <concepts>
#include <tuple>
#include <type_traits>

namespace zodorov {

/// Declares `tie_fields(Type&)` and `tie_fields(const Type&)`: a tuple of references to every field,
/// in declaration order.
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
