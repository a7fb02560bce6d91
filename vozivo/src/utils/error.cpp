#include "vozivo/src/utils/error.hpp"

#include <array>
#include <tuple>

#include "zodorov/src/utils/message_table.hpp"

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

constexpr auto kMessageArgs = [](const auto& kind) {
  return std::apply([](const auto&... fields) { return std::tuple{message_arg(fields)...}; },
                    tie_fields(kind));
};

// Every message has exactly one placeholder per field of its kind.
static_assert(zodorov::detail::placeholders_match<ZvError::Data>(kMessages, kMessageArgs));

}  // namespace

std::string_view ZvError::kind_name() const { return kKindNames[data_.index()]; }

fmt::appender write_text(fmt::appender out, const ZvError& error) {
  return zodorov::detail::write_message(out, error.data(), kMessages, kMessageArgs);
}

}  // namespace vozivo
