/*
 * Formats engine errors from the ZV_ENGINE_ERROR_KINDS table: each kind's name and message
 * template are taken from the table, and a ZvError's template is filled with its kind's fields.
 * Each field is first turned into printable form by message_arg. A compile-time check ensures
 * every template has one placeholder per field.
 */
#include "vozivo/src/utils/error.hpp"

#include <array>
#include <tuple>

#include "zodorov/src/utils/message_table.hpp"

namespace vozivo {
namespace {

// Both arrays are indexed by the variant index, which equals the kind number because they and the
// variant come from the same table in the same order.
constexpr std::array kKindNames = {ZV_ENGINE_ERROR_KINDS(ZV_KIND_NAME)};
constexpr std::array kMessages = {ZV_ENGINE_ERROR_KINDS(ZV_KIND_MESSAGE)};

// How a field reads inside a message.
const std::string& message_arg(const std::string& text) { return text; }
std::string message_arg(const std::error_code& error) { return error.message(); }
const zodorov::Error& message_arg(const zodorov::Error& error) { return error; }

constexpr auto kMessageArgs = [](const auto& kind) {
  // Builds one kind's message arguments from its fields in declaration order; an error_code
  // becomes its message text, so Io shows the operating system's wording.
  return std::apply([](const auto&... fields) { return std::tuple{message_arg(fields)...}; },
                    zodorov::tie_fields(kind));
};

// Every message has exactly one placeholder per field of its kind.
static_assert(zodorov::detail::placeholders_match<ZvError::Data>(kMessages, kMessageArgs));

}  // namespace

std::string_view ZvError::kind_name() const { return kKindNames[data_.index()]; }

fmt::appender write_text(fmt::appender out, const ZvError& error) {
  return zodorov::detail::write_message(out, error.data(), kMessages, kMessageArgs);
}

}  // namespace vozivo
