#include "zodorov/src/utils/error.hpp"

#include <array>
#include <tuple>

#include "zodorov/src/utils/debug.hpp"

namespace zodorov {
namespace {

#define ZV_ERROR_NAME_(kind, message) std::string_view{#kind},
constexpr std::array kKindNames = {ZV_ERROR_KINDS(ZV_ERROR_NAME_)};
#undef ZV_ERROR_NAME_

#define ZV_ERROR_MESSAGE_(kind, message) std::string_view{message},
constexpr std::array kMessages = {ZV_ERROR_KINDS(ZV_ERROR_MESSAGE_)};
#undef ZV_ERROR_MESSAGE_

static_assert(kKindNames.size() == kErrorKindCount && kMessages.size() == kErrorKindCount);

// How a field reads inside a message: through its own text form, lists in their debug form.
template <class T>
const T& message_arg(const T& value) {
  return value;
}
template <class T>
DebugList<std::vector<T>> message_arg(const std::vector<T>& items) {
  return debug_list(items);
}

// The placeholders' values: every field in order, except where a kind says otherwise.
template <class K>
auto message_args(const K& kind) {
  if constexpr (std::is_empty_v<K>)
    return std::tuple{};
  else
    return std::apply([](const auto&... field) { return std::tuple{message_arg(field)...}; },
                      tie_fields(kind));
}
auto message_args(const Error::ParserErrors& kind) { return std::tuple{message_arg(kind.errors)}; }
auto message_args(const Error::UnresolvedFunction& kind) {
  return std::tuple{std::string_view{kind.external ? "external" : "internal"}, message_arg(kind.name)};
}

constexpr std::size_t placeholder_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

// Every message has exactly one placeholder per argument its kind supplies.
template <std::size_t... I>
constexpr bool placeholders_match(std::index_sequence<I...>) {
  return ((placeholder_count(kMessages[I]) ==
           std::tuple_size_v<decltype(message_args(
               std::declval<const std::variant_alternative_t<I, Error::Data>&>()))>)&&...);
}
static_assert(placeholders_match(std::make_index_sequence<kErrorKindCount>{}));

}  // namespace

std::string_view Error::kind_name() const { return kKindNames[data_->index()]; }

fmt::appender write_text(fmt::appender out, const Error& error) {
  const auto& data = error.data();
  return std::visit(
      [&](const auto& kind) {
        return std::apply(
            [&](const auto&... args) {
              return fmt::format_to(out, fmt::runtime(kMessages[data.index()]), args...);
            },
            message_args(kind));
      },
      data);
}

fmt::appender write_debug(fmt::appender out, const ParserError& error) {
  out = fmt::format_to(out, "ParserError {{ file: ");
  if (error.file) {
    out = fmt::format_to(out, "Some(");
    out = write_debug(out, *error.file);
    *out++ = ')';
  } else {
    out = fmt::format_to(out, "None");
  }
  out = fmt::format_to(out, ", start: {}, end: {}, message: ", error.start, error.end);
  out = write_debug(out, error.message);
  return fmt::format_to(out, " }}");
}

fmt::appender write_text(fmt::appender out, const ParserError& error) { return write_debug(out, error); }

}  // namespace zodorov
