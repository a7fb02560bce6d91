// Variants generated from table macros.
#pragma once

#include <variant>

namespace zodorov::detail {

// The alternatives of a list built by a table macro, whose expansion leaves a leading comma: the list
// starts with a placeholder, which is dropped.
//   using Kinds = VariantOfTail<void ZV_TABLE(ZV_COMMA_THEN_NAME)>;
template <class Ignored, class... Alternatives>
struct VariantOfTailImpl {
  using type = std::variant<Alternatives...>;
};
template <class... Types>
using VariantOfTail = typename VariantOfTailImpl<Types...>::type;

}  // namespace zodorov::detail
