// The binary form of IR records: little-endian integers, fixed field order, no names, no padding.
// Compiled module storage is written by one process and read by another, so every width, order and
// tag here is a compatibility contract, and readers must refuse malformed bytes without trusting any
// count they read.
//
// Writers append to a `Writer`, readers take exactly one record from a `Reader` and never look past
// it. Both work on a window of bytes (`pos_`..`end_`) so the per-byte path is an inline copy; only
// refilling or draining the window is a virtual call.
//
// A record opts in by listing its fields (`ZV_FIELDS`, fields.hpp); the generic `encode(Writer&,
// const T&)` / `decode(Reader&, As<T>)` overloads below then handle it, field by field in declaration
// order. Primitive forms:
//   integers      little-endian, width of the C++ type (u8, u16, u32, u64, i64)
//   bool          one byte 0 or 1
//   enumerations  one byte, the value's position; `enum_size<E>` values are accepted
//   std::optional one byte 0 (absent) or 1 followed by the value
//   std::vector   u32 count, then the elements
//   std::string   u32 byte count, then UTF-8
//   std::array<std::uint8_t, N>, Uuid   the N raw bytes, no count
//   std::variant  one tag byte (the alternative's index), then the alternative
//   std::map/set  u32 count, then the entries in ascending key order
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zodorov/src/utils/fields.hpp"
#include "zodorov/src/utils/keywords.hpp"
#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/try.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

/// A failure of the binary encoding or of the stream beneath it.
struct IoError {
  enum class Kind : std::uint8_t {
    InvalidData,    // malformed bytes, or a count that does not fit the format
    UnexpectedEof,  // a stream's own end; readers report a short input as invalid data instead
    Other,          // a failure of the stream beneath (for instance the compressor)
  };
  Kind kind = Kind::InvalidData;
  std::string message;  // empty: the text is the kind's description

  friend bool operator==(const IoError&, const IoError&) = default;
  /// Invalid data with a message.
  static IoError invalid_data(std::string message) { return IoError{Kind::InvalidData, std::move(message)}; }
};
using DecodeError = IoError;

template <class T>
using IoResult = std::expected<T, IoError>;

/// "Unexpected length of input": the input ended inside a record.
IoError unexpected_length();
/// "Unexpected variant tag: {}": a tag or enumeration byte outside its range.
IoError unexpected_variant_tag(std::uint8_t tag);

// ---------------------------------------------------------------------------------------------------
// Streams

/// A byte sink. Derived classes provide the window to write into and drain it when it is full.
class Writer {
 public:
  virtual ~Writer() = default;

  /// Appends all of `bytes`, or fails with the sink's error (bytes before the failure stay written).
  [[nodiscard]] IoResult<void> write(const void* bytes, std::size_t size) {
    if (static_cast<std::size_t>(end_ - pos_) >= size) {
      if (size != 0) std::memcpy(pos_, bytes, size);
      pos_ += size;
      return {};
    }
    return write_slow(static_cast<const std::uint8_t*>(bytes), size);
  }
  /// Hands on every buffered byte.
  virtual IoResult<void> flush() { return {}; }

 protected:
  std::uint8_t* pos_ = nullptr;
  std::uint8_t* end_ = nullptr;
  /// Called when the window is full: drain it and provide a new, non-empty one. `wanted` is how
  /// many bytes the pending write still has (a hint).
  [[nodiscard]] virtual IoResult<void> overflow(std::size_t wanted) = 0;

 private:
  [[nodiscard]] IoResult<void> write_slow(const std::uint8_t* bytes, std::size_t size);
};

/// Writes into a growing in-memory byte vector.
class VectorWriter final : public Writer {
 public:
  VectorWriter() = default;
  VectorWriter(const VectorWriter&) = delete;
  VectorWriter& operator=(const VectorWriter&) = delete;
  /// The bytes written so far.
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size()}; }
  std::size_t size() const { return buffer_.empty() ? 0 : static_cast<std::size_t>(pos_ - buffer_.data()); }
  /// The bytes written, leaving the writer empty.
  std::vector<std::uint8_t> take();

 private:
  std::vector<std::uint8_t> buffer_;
  [[nodiscard]] IoResult<void> overflow(std::size_t wanted) override;
};

/// A writer over a stream with write-all semantics (for instance a compressor): bytes are gathered
/// in a buffer and handed on in large pieces. Call `flush` after the last record.
class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::size_t buffer_size = 64 * 1024);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  [[nodiscard]] IoResult<void> flush() override;

 protected:
  /// Writes all of `bytes` to the stream, or fails.
  [[nodiscard]] virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_;
  [[nodiscard]] IoResult<void> overflow(std::size_t wanted) override;
};

/// A byte source. Derived classes provide the window of available bytes and refill it. Readers
/// consume only the bytes of their record: whatever else is in the window stays for the caller.
class Reader {
 public:
  virtual ~Reader() = default;

  /// Exactly `size` bytes, or "Unexpected length of input" when the input ends first.
  [[nodiscard]] IoResult<void> read_exact(void* out, std::size_t size) {
    if (static_cast<std::size_t>(end_ - pos_) >= size) {
      if (size != 0) std::memcpy(out, pos_, size);
      pos_ += size;
      return {};
    }
    return read_exact_slow(static_cast<std::uint8_t*>(out), size);
  }
  /// Up to `size` bytes (at least one when `size` > 0); zero only at the end of input.
  [[nodiscard]] IoResult<std::size_t> read_some(void* out, std::size_t size);

 protected:
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  /// Called when the window is empty: provide more bytes, or leave it empty at the end of input
  /// (failing with `UnexpectedEof` means the same). Any other failure reaches the caller unchanged.
  [[nodiscard]] virtual IoResult<void> underflow() = 0;

 private:
  [[nodiscard]] IoResult<void> read_exact_slow(std::uint8_t* out, std::size_t size);
};

/// Reads from bytes in memory.
class SpanReader final : public Reader {
 public:
  explicit SpanReader(std::span<const std::uint8_t> bytes) : begin_(bytes.data()) {
    pos_ = bytes.data();
    end_ = bytes.data() + bytes.size();
  }
  /// A reader must not outlive its bytes.
  explicit SpanReader(std::vector<std::uint8_t>&&) = delete;
  /// How many bytes have been consumed.
  std::size_t position() const { return static_cast<std::size_t>(pos_ - begin_); }

 private:
  const std::uint8_t* begin_;
  IoResult<void> underflow() override { return {}; }
};

/// A reader over a pull stream (for instance a decompressor), buffered. Bytes pulled beyond the
/// record stay in the buffer for the next read from the same reader.
class PullReader : public Reader {
 public:
  explicit PullReader(std::size_t buffer_size = 64 * 1024);
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

 protected:
  /// Fills the start of `into` with at least one byte and returns how many; zero at end of input.
  [[nodiscard]] virtual IoResult<std::size_t> pull(std::span<std::uint8_t> into) = 0;

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_;
  [[nodiscard]] IoResult<void> underflow() override;
};

// ---------------------------------------------------------------------------------------------------
// Limits on what a count read from untrusted input may allocate before its elements arrive.

/// Bytes' worth of list elements reserved up front.
inline constexpr std::size_t kListReserveBytes = 4096;
/// The first buffer of a byte string; it doubles as bytes arrive.
inline constexpr std::size_t kByteStringInitial = std::size_t{1} << 20;

template <class T>
constexpr std::size_t list_reserve(std::uint32_t count) {
  return std::min<std::size_t>(count, std::max<std::size_t>(1, kListReserveBytes / sizeof(T)));
}

/// Reads `count` bytes into a byte container (`std::string`, `std::vector<std::uint8_t>`, ...) that
/// grows from at most `kByteStringInitial` by doubling as the bytes arrive.
template <class Buffer>
[[nodiscard]] IoResult<Buffer> read_byte_string(Reader& reader, std::uint32_t count) {
  Buffer buffer(std::min<std::size_t>(count, kByteStringInitial), typename Buffer::value_type{});
  std::size_t filled = 0;
  while (filled < count) {
    if (filled == buffer.size()) buffer.resize(std::min<std::size_t>(buffer.size() * 2, count));
    ZV_TRY_ASSIGN(std::size_t got, reader.read_some(buffer.data() + filled, buffer.size() - filled));
    if (got == 0) return std::unexpected(unexpected_length());
    filled += got;
  }
  return buffer;
}

/// Checks that `bytes` are UTF-8, with the position and length of the first bad sequence.
[[nodiscard]] IoResult<void> validate_utf8(std::string_view bytes);

// ---------------------------------------------------------------------------------------------------
// Encodings of the primitive forms.

/// Selects the type a `decode` overload builds.
template <class T>
struct As {};

/// Decodes one `T`.
template <class T>
[[nodiscard]] IoResult<T> decode(Reader& reader) {
  return decode(reader, As<T>{});
}

/// Decodes one `T` into `out`, a default-constructed value. Records with a field list, variants,
/// pairs, optionals and growable sequences are filled in place, so a nested value is never built
/// aside and moved in (a module holds millions of instructions); every other type is read by its
/// `decode` overload. A record or variant is therefore always read by its fields or alternatives: a
/// type whose binary form is anything else must not list fields.
template <class T>
[[nodiscard]] IoResult<void> decode_into(Reader& reader, T& out);

/// How many values of a byte-stored enumeration exist (and so are accepted when read).
template <class E>
inline constexpr std::size_t enum_size = keyword_count<E>;

/// The index of alternative `T` in variant `V`: its tag byte.
template <class V, class T, std::size_t I = 0>
constexpr std::size_t variant_tag() {
  static_assert(I < std::variant_size_v<V>, "not an alternative");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>)
    return I;
  else
    return variant_tag<V, T, I + 1>();
}

/// A count or length as u32; one that does not fit fails with invalid data before anything is written.
[[nodiscard]] IoResult<void> encode_length(Writer& writer, std::size_t length);
[[nodiscard]] IoResult<std::uint32_t> decode_length(Reader& reader);

template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] IoResult<void> encode(Writer& writer, T value) {
  if constexpr (std::endian::native != std::endian::little) value = std::byteswap(value);
  return writer.write(&value, sizeof value);
}
template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] IoResult<T> decode(Reader& reader, As<T>) {
  T value;
  ZV_TRY(reader.read_exact(&value, sizeof value));
  if constexpr (std::endian::native != std::endian::little) value = std::byteswap(value);
  return value;
}

[[nodiscard]] IoResult<void> encode(Writer& writer, bool value);
[[nodiscard]] IoResult<bool> decode(Reader& reader, As<bool>);

template <class E>
requires std::is_enum_v<E>
[[nodiscard]] IoResult<void> encode(Writer& writer, E value) {
  static_assert(enum_size<E> > 0 && enum_size<E> <= 256, "a byte-stored enumeration needs its value count");
  return encode(writer, static_cast<std::uint8_t>(value));
}
template <class E>
requires std::is_enum_v<E>
[[nodiscard]] IoResult<E> decode(Reader& reader, As<E>) {
  static_assert(enum_size<E> > 0 && enum_size<E> <= 256, "a byte-stored enumeration needs its value count");
  ZV_TRY_ASSIGN(std::uint8_t byte, decode<std::uint8_t>(reader));
  if (byte >= enum_size<E>) return std::unexpected(unexpected_variant_tag(byte));
  return static_cast<E>(byte);
}

template <std::size_t N>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::array<std::uint8_t, N>& bytes) {
  return writer.write(bytes.data(), N);
}
template <std::size_t N>
[[nodiscard]] IoResult<std::array<std::uint8_t, N>> decode(Reader& reader, As<std::array<std::uint8_t, N>>) {
  std::array<std::uint8_t, N> bytes;
  ZV_TRY(reader.read_exact(bytes.data(), N));
  return bytes;
}

ZV_FIELDS(Uuid, bytes)

[[nodiscard]] IoResult<void> encode(Writer& writer, std::string_view text);
[[nodiscard]] IoResult<std::string> decode(Reader& reader, As<std::string>);

template <class T>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::optional<T>& value) {
  ZV_TRY(encode(writer, static_cast<std::uint8_t>(value.has_value())));
  if (value) return encode(writer, *value);
  return {};
}
[[nodiscard]] IoResult<bool> decode_option_flag(Reader& reader);
template <class T>
[[nodiscard]] IoResult<std::optional<T>> decode(Reader& reader, As<std::optional<T>>) {
  ZV_TRY_ASSIGN(bool present, decode_option_flag(reader));
  if (!present) return std::optional<T>{};
  ZV_TRY_ASSIGN(T value, decode(reader, As<T>{}));
  return std::optional<T>{std::move(value)};
}

/// Writes a count and then each element of a sized range in order.
template <class Range>
[[nodiscard]] IoResult<void> encode_sequence(Writer& writer, const Range& items) {
  ZV_TRY(encode_length(writer, std::size(items)));
  for (const auto& item : items) ZV_TRY(encode(writer, item));
  return {};
}

template <class T, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::vector<T, A>& items) {
  return encode_sequence(writer, items);
}
/// Reads a count and then that many elements into any growable sequence container, reserving at
/// most `kListReserveBytes` up front.
template <class Container>
[[nodiscard]] IoResult<void> decode_sequence_into(Reader& reader, Container& items) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  items.clear();
  items.reserve(list_reserve<typename Container::value_type>(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    items.emplace_back();
    ZV_TRY(decode_into(reader, items.back()));
  }
  return {};
}
template <class Container>
[[nodiscard]] IoResult<Container> decode_sequence(Reader& reader) {
  Container items;
  ZV_TRY(decode_sequence_into(reader, items));
  return items;
}

template <class T, class A>
[[nodiscard]] IoResult<std::vector<T, A>> decode(Reader& reader, As<std::vector<T, A>>) {
  return decode_sequence<std::vector<T, A>>(reader);
}

template <class First, class Second>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::pair<First, Second>& pair) {
  ZV_TRY(encode(writer, pair.first));
  return encode(writer, pair.second);
}
template <class First, class Second>
[[nodiscard]] IoResult<void> decode_pair_into(Reader& reader, std::pair<First, Second>& pair) {
  ZV_TRY(decode_into(reader, pair.first));
  return decode_into(reader, pair.second);
}
template <class First, class Second>
[[nodiscard]] IoResult<std::pair<First, Second>> decode(Reader& reader, As<std::pair<First, Second>>) {
  std::pair<First, Second> pair;
  ZV_TRY(decode_pair_into(reader, pair));
  return pair;
}

/// Reads an ordered map's entries: sorted by key with a stable sort, and of equal keys only the
/// one read last kept. Stored order is therefore not trusted, and a repeated key replaces the
/// earlier entry.
template <class Key, class Value>
[[nodiscard]] IoResult<std::vector<std::pair<Key, Value>>> decode_map_entries(Reader& reader) {
  ZV_TRY_ASSIGN(auto entries, (decode(reader, As<std::vector<std::pair<Key, Value>>>{})));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto kept = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    auto next = std::next(it);
    if (next != entries.end() && !(it->first < next->first)) continue;  // a later equal key follows
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries.erase(kept, entries.end());
  return entries;
}

template <class Key, class Value, class Compare, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::map<Key, Value, Compare, A>& map) {
  return encode_sequence(writer, map);
}
template <class Key, class Value, class Compare, class A>
[[nodiscard]] IoResult<std::map<Key, Value, Compare, A>> decode(Reader& reader,
                                                                As<std::map<Key, Value, Compare, A>>) {
  ZV_TRY_ASSIGN(auto entries, (decode_map_entries<Key, Value>(reader)));
  std::map<Key, Value, Compare, A> map;
  for (auto& entry : entries) map.emplace_hint(map.end(), std::move(entry));
  return map;
}

/// Ordered sets are read as a list and rebuilt sorted, repeated elements kept once.
template <class T, class Compare, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::set<T, Compare, A>& set) {
  return encode_sequence(writer, set);
}
template <class T, class Compare, class A>
[[nodiscard]] IoResult<std::set<T, Compare, A>> decode(Reader& reader, As<std::set<T, Compare, A>>) {
  ZV_TRY_ASSIGN(auto items, decode(reader, As<std::vector<T>>{}));
  return std::set<T, Compare, A>(std::make_move_iterator(items.begin()),
                                 std::make_move_iterator(items.end()));
}

/// The variant form, for records that instantiate it once in their own .cpp.
template <class... Ts>
[[nodiscard]] IoResult<void> encode_variant(Writer& writer, const std::variant<Ts...>& value) {
  static_assert(sizeof...(Ts) <= 256);
  ZV_TRY(encode(writer, static_cast<std::uint8_t>(value.index())));
  return std::visit([&](const auto& alternative) { return encode(writer, alternative); }, value);
}
namespace detail {
/// One reader per alternative of `V`, each emplacing its alternative and filling it in place.
template <class V, std::size_t... I>
constexpr auto variant_fillers(std::index_sequence<I...>) {
  using Fill = IoResult<void> (*)(Reader&, V&);
  return std::array<Fill, sizeof...(I)>{
      +[](Reader& reader, V& value) { return decode_into(reader, value.template emplace<I>()); }...};
}
}  // namespace detail
template <class... Ts>
[[nodiscard]] IoResult<void> decode_variant_into(Reader& reader, std::variant<Ts...>& value) {
  static_assert(sizeof...(Ts) <= 256);
  ZV_TRY_ASSIGN(std::uint8_t tag, decode<std::uint8_t>(reader));
  if (tag >= sizeof...(Ts)) return std::unexpected(unexpected_variant_tag(tag));
  static constexpr auto fillers =
      detail::variant_fillers<std::variant<Ts...>>(std::index_sequence_for<Ts...>{});
  return fillers[tag](reader, value);
}
template <class V>
[[nodiscard]] IoResult<V> decode_variant(Reader& reader) {
  V value;
  ZV_TRY(decode_variant_into(reader, value));
  return value;
}

template <class... Ts>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::variant<Ts...>& value) {
  return encode_variant(writer, value);
}
template <class... Ts>
[[nodiscard]] IoResult<std::variant<Ts...>> decode(Reader& reader, As<std::variant<Ts...>>) {
  return decode_variant<std::variant<Ts...>>(reader);
}

/// Records without fields are written as nothing.
template <class T>
concept EmptyRecord = std::is_class_v<T> && std::is_empty_v<T> && std::is_default_constructible_v<T>;

template <EmptyRecord T>
[[nodiscard]] IoResult<void> encode(Writer&, const T&) {
  return {};
}
template <EmptyRecord T>
[[nodiscard]] IoResult<T> decode(Reader&, As<T>) {
  return T{};
}

namespace detail {
/// False after moving a failure into `result`; a success costs no assignment (the per-field path).
inline bool keep_failure(IoResult<void>& result, IoResult<void>&& step) {
  if (step) return true;
  result = std::unexpected(std::move(step).error());
  return false;
}
}  // namespace detail

/// Records with a field list: each field in declaration order. Named so that a record which declares
/// its own (non-template) overload can implement it with the field-list form.
template <HasFields T>
[[nodiscard]] IoResult<void> encode_fields(Writer& writer, const T& record) {
  return std::apply(
      [&](const auto&... field) -> IoResult<void> {
        IoResult<void> result;
        (void)(detail::keep_failure(result, encode(writer, field)) && ...);
        return result;
      },
      tie_fields(record));
}
template <HasFields T>
[[nodiscard]] IoResult<void> decode_fields_into(Reader& reader, T& record) {
  return std::apply(
      [&](auto&... field) -> IoResult<void> {
        IoResult<void> result;
        (void)(detail::keep_failure(result, decode_into(reader, field)) && ...);
        return result;
      },
      tie_fields(record));
}
template <HasFields T>
[[nodiscard]] IoResult<T> decode_fields(Reader& reader) {
  T record{};
  ZV_TRY(decode_fields_into(reader, record));
  return record;
}

template <HasFields T>
[[nodiscard]] IoResult<void> encode(Writer& writer, const T& record) {
  return encode_fields(writer, record);
}
template <HasFields T>
[[nodiscard]] IoResult<T> decode(Reader& reader, As<T>) {
  return decode_fields<T>(reader);
}

namespace detail {
template <class T>
inline constexpr bool is_variant_v = false;
template <class... Ts>
inline constexpr bool is_variant_v<std::variant<Ts...>> = true;
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
/// Optionals whose value can be default-constructed and then filled.
template <class T>
concept FillableOptional = is_optional_v<T> && std::is_default_constructible_v<typename T::value_type>;
template <class T>
inline constexpr bool is_pair_v = false;
template <class First, class Second>
inline constexpr bool is_pair_v<std::pair<First, Second>> = true;
template <class T>
concept GrowableSequence = requires(T& items) {
  typename T::value_type;
  items.clear();
  items.reserve(std::size_t{});
  items.emplace_back();
  items.back();
};
}  // namespace detail

template <class T>
[[nodiscard]] IoResult<void> decode_into(Reader& reader, T& out) {
  if constexpr (detail::is_variant_v<T>) {
    return decode_variant_into(reader, out);
  } else if constexpr (detail::is_pair_v<T>) {
    return decode_pair_into(reader, out);
  } else if constexpr (detail::FillableOptional<T>) {
    ZV_TRY_ASSIGN(bool present, decode_option_flag(reader));
    if (!present) {
      out.reset();
      return {};
    }
    return decode_into(reader, out.emplace());
  } else if constexpr (HasFields<T>) {
    return decode_fields_into(reader, out);
  } else if constexpr (detail::GrowableSequence<T>) {
    return decode_sequence_into(reader, out);
  } else {
    ZV_TRY_ASSIGN(out, decode(reader, As<T>{}));
    return {};
  }
}

}  // namespace zodorov

ZV_DECLARE_TEXT(IoError);  // the message, or the kind's description when there is none
