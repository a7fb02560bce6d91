// The engine error: every fallible operation of the engine core returns its result or a `ZvError`,
// and the Python binding shows its message inside a RuntimeError, so the kinds, their order and
// their messages are a contract. An IR error from the parser, the verifier or the type checker
// travels inside it unchanged and shows its own message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <variant>

#include "zodorov/src/utils/error.hpp"
#include "zodorov/src/utils/fields.hpp"
#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/variant.hpp"

namespace vozivo {

// The kinds, in their numbering order, with their messages; the placeholders are filled with the
// kind's fields in order. The kind enumeration, the alternatives and the message lookup derive
// from this table.
#define ZV_ENGINE_ERROR_KINDS(X)                             \
  X(Io, "I/O error: {}")                                     \
  X(ManifestParse, "Failed to parse manifest file '{}': {}") \
  X(Unknown, "An unknown error occurred: {}")                \
  X(PluginNotFound, "Plugin with name '{}' not found")       \
  X(Utf8, "UTF-8 conversion error: {}")                      \
  X(Ir, "{}")                                                \
  X(NotFound, "Failed to find {} with key '{}'")             \
  X(Duplicated, "Duplicated {} with key '{}'")

class ZvError {
 public:
  struct Io {
    ZV_RECORD_FIELDS(Io,
                     (std::error_code, error));  // an operating-system error; shows its own message
  };
  struct ManifestParse {
    ZV_RECORD_FIELDS(ManifestParse,
                     (std::string, path),
                     (std::string, error));  // the parse error's message
  };
  struct Unknown {
    ZV_RECORD_FIELDS(Unknown,
                     (std::string, text));
  };
  struct PluginNotFound {
    ZV_RECORD_FIELDS(PluginNotFound,
                     (std::string, name));
  };
  struct Utf8 {
    ZV_RECORD_FIELDS(Utf8,
                     (std::string, description));  // the decoding error's description
  };
  struct Ir {
    // An IR error has no empty state to value-initialise a member with, so its list is spelled out.
    zodorov::Error error;
    static constexpr auto fields() { return std::tuple{zodorov::Field{"error", &Ir::error}}; }
  };
  struct NotFound {
    ZV_RECORD_FIELDS(NotFound,
                     (std::string, what),
                     (std::string, key));
  };
  struct Duplicated {
    ZV_RECORD_FIELDS(Duplicated,
                     (std::string, what),
                     (std::string, key));
  };

#define ZV_ENGINE_ERROR_ALTERNATIVE_(kind, message) , kind
  /// One alternative per kind, in kind order: the index is the kind's number.
  using Data = zodorov::detail::VariantOfTail<void ZV_ENGINE_ERROR_KINDS(ZV_ENGINE_ERROR_ALTERNATIVE_)>;
#undef ZV_ENGINE_ERROR_ALTERNATIVE_

#define ZV_ENGINE_ERROR_ENUMERATOR_(kind, message) kind,
  enum class Kind : std::uint8_t { ZV_ENGINE_ERROR_KINDS(ZV_ENGINE_ERROR_ENUMERATOR_) };
#undef ZV_ENGINE_ERROR_ENUMERATOR_

  template <class K>
  requires(!std::same_as<std::remove_cvref_t<K>, ZvError> && std::is_constructible_v<Data, K&&>)
      ZvError(K&& kind)
      : data_(std::forward<K>(kind)) {}
  /// An IR error, carried unchanged.
  ZvError(zodorov::Error error) : data_(Ir{std::move(error)}) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  /// The kind's name, as in "PluginNotFound".
  std::string_view kind_name() const;
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&data_);
  }
  const Data& data() const { return data_; }
  /// The message (the text form).
  std::string message() const { return zodorov::text_of(*this); }

 private:
  Data data_;
};

static_assert(std::variant_size_v<ZvError::Data> == 8);

fmt::appender write_text(fmt::appender out, const ZvError& error);

}  // namespace vozivo

template <>
struct fmt::formatter<vozivo::ZvError> : zodorov::TextFormatter<vozivo::ZvError> {};
