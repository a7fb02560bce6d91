#include "vozivo/src/utils/error.hpp"

#include <array>
#include <tuple>

namespace vozivo {
namespace {

#define ZV_ENGINE_ERROR_NAME_(kind, message) std::string_view{#kind},
constexpr std::array kKindNames = {ZV_ENGINE_ERROR_KINDS(ZV_ENGINE_ERROR_NAME_)};
#undef ZV_ENGINE_ERROR_NAME_

#define ZV_ENGINE_ERROR_MESSAGE_(kind, message) std::string_view{message},
constexpr std::array kMessages = {ZV_ENGINE_ERROR_KINDS(ZV_ENGINE_ERROR_MESSAGE_)};
#undef ZV_ENGINE_ERROR_MESSAGE_

// How a field reads inside a message.
const std::string& message_arg(const std::string& text) { return text; }
std::string message_arg(const std::error_code& error) { return error.message(); }
const zodorov::Error& message_arg(const zodorov::Error& error) { return error; }

constexpr std::size_t placeholder_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

// Every message has exactly one placeholder per field of its kind.
template <std::size_t... I>
constexpr bool placeholders_match(std::index_sequence<I...>) {
  return ((placeholder_count(kMessages[I]) ==
           std::tuple_size_v<decltype(tie_fields(
               std::declval<const std::variant_alternative_t<I, ZvError::Data>&>()))>)&&...);
}
static_assert(placeholders_match(std::make_index_sequence<kMessages.size()>{}));

}  // namespace

std::string_view ZvError::kind_name() const { return kKindNames[data_.index()]; }

fmt::appender write_text(fmt::appender out, const ZvError& error) {
  const auto& data = error.data();
  return std::visit(
      [&](const auto& kind) {
        return std::apply(
            [&](const auto&... fields) {
              return fmt::format_to(out, fmt::runtime(kMessages[data.index()]), message_arg(fields)...);
            },
            tie_fields(kind));
      },
      data);
}

}  // namespace vozivo
