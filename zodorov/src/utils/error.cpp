/*
 * Turns an `Error` into its message. The kind table expands into arrays of kind names and message
 * templates, both indexed by the variant index. Each kind supplies a tuple of placeholder values
 * that `detail::write_message` fills into that kind's template. A compile-time check ties each
 * template's placeholder count to the number of values its kind supplies. Parser diagnostics get a
 * written-out debug form, which also serves as their text form.
 */
#include "zodorov/src/utils/error.hpp"

#include <array>
#include <tuple>

#include "zodorov/src/utils/debug.hpp"
#include "zodorov/src/utils/message_table.hpp"

namespace zodorov {
namespace {

// Both arrays are in the order of ZV_ERROR_KINDS, so the stored alternative's index picks its name
// and its template.
constexpr std::array kKindNames = {ZV_ERROR_KINDS(ZV_KIND_NAME)};
constexpr std::array kMessages = {ZV_ERROR_KINDS(ZV_KIND_MESSAGE)};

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
// The tokens are left out, so the diagnostics list alone fills the single placeholder.
auto message_args(const Error::ParserErrors& kind) { return std::tuple{message_arg(kind.errors)}; }
auto message_args(const Error::UnresolvedFunction& kind) {
  // The flag becomes a word, so {true, "a, b"} reads "The external function `a, b` ...".
  return std::tuple{std::string_view{kind.external ? "external" : "internal"}, message_arg(kind.name)};
}

// The generic lambda turns the overload set into one object, and each call picks the overload for
// the record it is given.
constexpr auto kMessageArgs = [](const auto& kind) { return message_args(kind); };

// Every message has exactly one placeholder per argument its kind supplies.
static_assert(detail::placeholders_match<Error::Data>(kMessages, kMessageArgs));

}  // namespace

std::string_view Error::kind_name() const { return kKindNames[data_->index()]; }

std::string_view message_template(Error::Kind kind) { return kMessages[static_cast<std::size_t>(kind)]; }

fmt::appender write_text(fmt::appender out, const Error& error) {
  return detail::write_message(out, error.data(), kMessages, kMessageArgs);
}

fmt::appender write_debug(fmt::appender out, const ParserError& error) {
  out = fmt::format_to(out, "ParserError {{ file: ");
  // The optional file prints as Some("a.zv") or as None.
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
