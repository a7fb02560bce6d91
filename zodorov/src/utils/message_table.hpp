// Error types whose kinds are the alternatives of a variant and whose messages are one table of
// format strings, indexed by kind and filled with the values each kind supplies. The IR error and
// the engine error are both built this way; this is the part they share.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "zodorov/src/utils/text.hpp"

// Row readers for kind tables written as `X(Kind, "message")`:
//   constexpr std::array kKindNames = {ZV_ERROR_KINDS(ZV_KIND_NAME)};
#define ZV_KIND_NAME(kind, message) std::string_view{#kind},
#define ZV_KIND_MESSAGE(kind, message) std::string_view{message},

namespace zodorov::detail {

constexpr std::size_t placeholder_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

/// Whether every message has exactly one placeholder per value that `args(kind)` supplies for its
/// kind (checked at compile time, so a message and its kind cannot drift apart).
template <class Variant, std::size_t N, class Args>
constexpr bool placeholders_match(const std::array<std::string_view, N>& messages, Args) {
  static_assert(N == std::variant_size_v<Variant>, "one message per kind");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (
        (placeholder_count(messages[I]) ==
         std::tuple_size_v<std::invoke_result_t<Args, const std::variant_alternative_t<I, Variant>&>>)&&...);
  }
  (std::make_index_sequence<N>{});
}

/// Writes the message of the kind that `data` holds, its placeholders filled by `args(kind)`.
template <class Variant, std::size_t N, class Args>
fmt::appender write_message(fmt::appender out, const Variant& data,
                            const std::array<std::string_view, N>& messages, Args args) {
  return std::visit(
      [&](const auto& kind) {
        return std::apply(
            [&](const auto&... values) {
              return fmt::format_to(out, fmt::runtime(messages[data.index()]), values...);
            },
            args(kind));
      },
      data);
}

}  // namespace zodorov::detail
