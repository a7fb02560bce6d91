// The binary form of IR records: little-endian integers, fixed field order, no names, no padding.
// Compiled module storage is written by one process and read by another, so every width, order and
// tag here is a compatibility contract, and readers must refuse malformed bytes without trusting any
// count they read.
//
// Writers append to a `Writer`, readers take exactly one record from a `Reader` and never look past
// it (the streams: byte_stream.hpp). Readers charge what they build to the reader's memory budget
// before allocating it.
//
// A record opts in by listing its fields (`ZV_FIELDS`, fields.hpp); the generic `encode(Writer&,
// const T&)` / `decode(Reader&, As<T>)` overloads below then handle it, field by field in declaration
// order. Primitive forms:
//   integers      little-endian, width of the C++ type (u8, u16, u32, u64, i64); `Unaligned` ones
//                 as the number they hold
//   bool          one byte 0 or 1
//   enumerations  one byte, the value's position; `enum_size<E>` values are accepted
//   std::optional one byte 0 (absent) or 1 followed by the value
//   std::vector   u32 count, then the elements
//   std::string   u32 byte count, then UTF-8
//   std::array<std::uint8_t, N>, Uuid   the N raw bytes, no count
//   std::variant  one tag byte (the alternative's index), then the alternative
//   std::map/set, flat_map  u32 count, then the entries in ascending key order
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/flat_map.hpp>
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

#include "zodorov/src/utils/byte_stream.hpp"
#include "zodorov/src/utils/fields.hpp"
#include "zodorov/src/utils/keywords.hpp"
#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/try.hpp"
#include "zodorov/src/utils/unaligned.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

/// "Unexpected variant tag: {}": a tag or enumeration byte outside its range.
IoError unexpected_variant_tag(std::uint8_t tag);

// ---------------------------------------------------------------------------------------------------
// Limits on what a count read from untrusted input may allocate before its elements arrive.

/// Bytes' worth of list elements reserved up front: the instructions of a long block (a hundred and
/// more) arrive in one buffer, since growing it moves every instruction each time.
inline constexpr std::size_t kListReserveBytes = 16384;
/// The first buffer of a byte string; it doubles as bytes arrive.
inline constexpr std::size_t kByteStringInitial = std::size_t{1} << 20;

template <class T>
constexpr std::size_t list_reserve(std::uint32_t count) {
  return std::min<std::size_t>(count, std::max<std::size_t>(1, kListReserveBytes / sizeof(T)));
}

/// The budget charge of a list's buffer of `capacity` elements; an empty list allocates nothing.
template <class T>
constexpr std::size_t list_buffer_charge(std::size_t capacity) {
  return capacity == 0 ? 0 : heap_block(capacity * sizeof(T));
}

/// The budget charge of a byte buffer of `size` bytes (one more for a string's terminator); an empty
/// one allocates nothing.
constexpr std::size_t byte_buffer_charge(std::size_t size) { return size == 0 ? 0 : heap_block(size + 1); }

// ---------------------------------------------------------------------------------------------------
// The charges of each kind of record. A reader makes them as it builds records and a writer as it
// writes them, through the same helper, at the same points and in the same order: so the writer's
// charges are the reader's, the most held at once included, and what the writer accepts under a
// budget, a reader loads under it. The callbacks are where the reader builds and the writer writes.

/// How many elements a container holds before it allocates (`small_vector`, `CompactList`).
template <class Container>
constexpr std::size_t inline_capacity() {
  if constexpr (requires { Container::static_capacity; })
    return Container::static_capacity;
  else if constexpr (requires { Container::inline_capacity; })
    return Container::inline_capacity;
  else
    return 0;
}

/// A list of `count` elements as they arrive: a first buffer of at most `kListReserveBytes`, then
/// doubling, never beyond the count. `reserve(capacity)` follows each new buffer's charge, which
/// replaces the old one's in `buffer`; `element()` comes once per element, in order. The last
/// buffer's charge stays in `buffer`.
template <class Container, class Reserve, class Element>
[[nodiscard]] IoResult<void> charge_list(MemoryBudget::Held& buffer, std::uint32_t count, Reserve&& reserve,
                                         Element&& element) {
  using T = typename Container::value_type;
  std::size_t capacity = inline_capacity<Container>();
  auto grow = [&](std::size_t wanted) -> IoResult<void> {
    if (wanted <= capacity) return {};
    ZV_TRY(buffer.replace(list_buffer_charge<T>(wanted)));
    reserve(wanted);
    capacity = wanted;
    return {};
  };
  ZV_TRY(grow(list_reserve<T>(count)));
  for (std::size_t i = 0; i < count;) {
    if (i == capacity) ZV_TRY(grow(std::min<std::size_t>(count, 2 * capacity)));
    for (const std::size_t full = std::min<std::size_t>(count, capacity); i < full; ++i) ZV_TRY(element());
  }
  return {};
}

/// A byte string of `count` bytes as they arrive: a first buffer of at most `kByteStringInitial`,
/// then doubling. `fill(size)` follows each charge: it grows the string to `size` bytes.
template <class Fill>
[[nodiscard]] IoResult<void> charge_byte_string(MemoryBudget& budget, std::uint32_t count, Fill&& fill) {
  MemoryBudget::Held buffer(budget);
  std::size_t size = std::min<std::size_t>(count, kByteStringInitial);
  ZV_TRY(buffer.replace(byte_buffer_charge(size)));
  ZV_TRY(fill(size));
  while (size < count) {
    // A string may round its new capacity up to twice the old one: charge that much.
    ZV_TRY(buffer.replace(byte_buffer_charge(2 * size)));
    size = std::min<std::size_t>(2 * size, count);
    ZV_TRY(fill(size));
  }
  buffer.keep();
  return {};
}

/// The budget charge of one node of a node-based container (`std::map`, `std::set`): the value
/// behind the tree's links.
template <class T>
constexpr std::size_t tree_node_charge() {
  return heap_block(4 * sizeof(void*) + sizeof(T));
}

/// How an ordered container is rebuilt from the list of entries it is read as.
enum class Rebuilt : std::uint8_t {
  Nodes,        // std::map: the list sorted by key (through a buffer as large as it), a node per entry
  Buffer,       // flat_map: sorted the same way, then moved into one buffer
  UnsortedSet,  // std::set: a node per element, placed as it comes
};

/// An ordered container of `count` entries of type `Entry`, whose own values are `Value`s: the
/// entries as a list (`reserve` and `element` as for `charge_list`); for maps the sort buffer while
/// `sort()` orders them and returns how many stay; a flat map's buffer; then `insert(i, charge_node)`
/// places each entry `i` that stays, calling `charge_node()` first (a set's `insert` skips a repeated
/// element and so charges nothing; a flat map's nodes cost nothing). The list is given back last.
template <Rebuilt kind, class Entry, class Value, class Reserve, class Element, class Sort, class Insert>
[[nodiscard]] IoResult<void> charge_ordered(MemoryBudget& budget, std::uint32_t count, Reserve&& reserve,
                                            Element&& element, Sort&& sort, Insert&& insert) {
  MemoryBudget::Held entries(budget);
  ZV_TRY(charge_list<std::vector<Entry>>(entries, count, reserve, element));
  std::size_t kept = count;
  if constexpr (kind != Rebuilt::UnsortedSet) {
    MemoryBudget::Held sorting(budget);
    ZV_TRY(sorting.replace(list_buffer_charge<Entry>(count)));
    kept = sort();
  }
  if constexpr (kind == Rebuilt::Buffer) ZV_TRY(budget.charge(list_buffer_charge<Value>(kept)));
  const auto charge_node = [&]() -> IoResult<void> {
    if constexpr (kind == Rebuilt::Buffer) return {};
    return budget.charge(tree_node_charge<Value>());
  };
  for (std::size_t i = 0; i < kept; ++i) ZV_TRY(insert(i, charge_node));
  return {};
}

/// The writer's side of `charge_ordered`: written entries are in order and never repeat.
template <Rebuilt kind, class Entry, class Value, class Range, class Element>
[[nodiscard]] IoResult<void> charge_written_ordered(Writer& writer, const Range& items, Element&& element) {
  const auto count = static_cast<std::uint32_t>(std::size(items));
  return charge_ordered<kind, Entry, Value>(
      writer.budget(), count, [](std::size_t) {}, element, [&] { return std::size_t{count}; },
      [](std::size_t, const auto& charge_node) { return charge_node(); });
}

/// The writer's `fill` for `charge_byte_string`: the bytes are there already.
inline constexpr auto kBytesThere = [](std::size_t) -> IoResult<void> { return {}; };

/// The reader's `fill` for `charge_byte_string`: grows a byte container (`std::string`,
/// `std::vector<std::uint8_t>`, ...) and reads bytes until it is full.
template <class Buffer>
auto byte_string_reader(Reader& reader, Buffer& buffer) {
  return [&reader, &buffer, filled = std::size_t{0}](std::size_t size) mutable -> IoResult<void> {
    buffer.reserve(size);
    buffer.resize(size);
    while (filled < size) {
      ZV_TRY_ASSIGN(std::size_t got, reader.read_some(buffer.data() + filled, size - filled));
      if (got == 0) return std::unexpected(unexpected_length());
      filled += got;
    }
    return {};
  };
}

/// Reads `count` bytes into a byte container that grows as the bytes arrive.
template <class Buffer>
[[nodiscard]] IoResult<Buffer> read_byte_string(Reader& reader, std::uint32_t count) {
  Buffer buffer;
  ZV_TRY(charge_byte_string(reader.budget(), count, byte_string_reader(reader, buffer)));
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
[[nodiscard, gnu::always_inline]] inline IoResult<void> decode_into(Reader& reader, T& out);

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

template <class T>
[[nodiscard]] IoResult<void> encode(Writer& writer, Unaligned<T> value) {
  return encode(writer, T{value});
}
template <class T>
[[nodiscard]] IoResult<Unaligned<T>> decode(Reader& reader, As<Unaligned<T>>) {
  return decode(reader, As<T>{});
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

/// Writes a count and then each element of a sized range in order, charging what a reader would
/// for a `Container` of them.
template <class Range, class Container = Range>
[[nodiscard]] IoResult<void> encode_sequence(Writer& writer, const Range& items) {
  ZV_TRY(encode_length(writer, std::size(items)));
  MemoryBudget::Held buffer(writer.budget());
  auto next = std::begin(items);
  ZV_TRY(charge_list<Container>(
      buffer, static_cast<std::uint32_t>(std::size(items)), [](std::size_t) {},
      [&] { return encode(writer, *next++); }));
  buffer.keep();
  return {};
}

template <class T, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::vector<T, A>& items) {
  return encode_sequence(writer, items);
}
/// `items.reserve(capacity)`, except that elements whose move may throw are moved rather than copied:
/// a sequence being decoded is dropped whole when anything fails, so the strong guarantee for which
/// `reserve` copies such elements buys nothing, and copying every instruction of a block at each
/// doubling was a large part of a load.
template <class Container>
void reserve_moving(Container& items, std::size_t capacity) {
  using T = typename Container::value_type;
  if constexpr (std::is_nothrow_move_constructible_v<T> || !std::is_move_constructible_v<T>) {
    items.reserve(capacity);
  } else {
    if (capacity <= items.capacity()) return;
    Container grown;
    grown.reserve(capacity);
    for (auto& item : items) grown.emplace_back(std::move(item));
    std::swap(items, grown);
  }
}

/// The reader's side of `charge_list`: elements are built in place in `items`.
template <class Container>
[[nodiscard]] IoResult<void> read_list(MemoryBudget::Held& buffer, Reader& reader, std::uint32_t count,
                                       Container& items) {
  items.clear();
  return charge_list<Container>(
      buffer, count, [&](std::size_t capacity) { reserve_moving(items, capacity); },
      [&] {
        items.emplace_back();
        return decode_into(reader, items.back());
      });
}

/// Reads a count and then that many elements into any growable sequence container, which grows as
/// the elements arrive (`charge_list`).
template <class Container>
[[nodiscard]] IoResult<void> decode_sequence_into(Reader& reader, Container& items) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  MemoryBudget::Held buffer(reader.budget());
  ZV_TRY(read_list(buffer, reader, count, items));
  buffer.keep();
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

/// Sorts a map's entries by key with a stable sort, keeping of equal keys only the one read last:
/// stored order is therefore not trusted, and a repeated key replaces the earlier entry.
template <class Entries>
void sort_map_entries(Entries& entries) {
  // Written maps arrive in strictly ascending key order, which the sort and the sweep below would
  // only confirm at the price of moving every entry through a buffer.
  const bool ascending = std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                           return !(a.first < b.first);
                         }) == entries.end();
  if (ascending) return;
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
}

/// Reads an ordered container of `kind` into `out`, its entries read as a list of `Entry`s
/// (`charge_ordered`).
template <Rebuilt kind, class Entry, class Container>
[[nodiscard]] IoResult<void> read_ordered(Reader& reader, Container& out) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  std::vector<Entry> entries;
  return charge_ordered<kind, Entry, typename Container::value_type>(
      reader.budget(), count, [&](std::size_t capacity) { reserve_moving(entries, capacity); },
      [&] {
        entries.emplace_back();
        return decode_into(reader, entries.back());
      },
      [&] {
        if constexpr (kind != Rebuilt::UnsortedSet) sort_map_entries(entries);
        return entries.size();
      },
      [&](std::size_t i, const auto& charge_node) -> IoResult<void> {
        Entry& entry = entries[i];
        if constexpr (kind == Rebuilt::UnsortedSet) {
          auto at = out.lower_bound(entry);
          if (at != out.end() && !out.key_comp()(entry, *at)) return {};
          ZV_TRY(charge_node());
          out.emplace_hint(at, std::move(entry));
          return {};
        }
        ZV_TRY(charge_node());
        if constexpr (kind == Rebuilt::Buffer) {
          if (i == 0) out.reserve(entries.size());
        }
        out.emplace_hint(out.end(), std::move(entry));
        return {};
      });
}

template <class Key, class Value, class Compare, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::map<Key, Value, Compare, A>& map) {
  ZV_TRY(encode_length(writer, map.size()));
  auto next = map.begin();
  return charge_written_ordered<Rebuilt::Nodes, std::pair<Key, Value>,
                                typename std::map<Key, Value, Compare, A>::value_type>(
      writer, map, [&] { return encode(writer, *next++); });
}
template <class Key, class Value, class Compare, class A>
[[nodiscard]] IoResult<std::map<Key, Value, Compare, A>> decode(Reader& reader,
                                                                As<std::map<Key, Value, Compare, A>>) {
  std::map<Key, Value, Compare, A> map;
  ZV_TRY((read_ordered<Rebuilt::Nodes, std::pair<Key, Value>>(reader, map)));
  return map;
}

template <class Key, class Value, class Compare, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer,
                                    const boost::container::flat_map<Key, Value, Compare, A>& map) {
  ZV_TRY(encode_length(writer, map.size()));
  auto next = map.begin();
  return charge_written_ordered<Rebuilt::Buffer, std::pair<Key, Value>,
                                typename boost::container::flat_map<Key, Value, Compare, A>::value_type>(
      writer, map, [&] { return encode(writer, *next++); });
}
/// The same form as `std::map`'s, read into one buffer of entries in key order.
template <class Key, class Value, class Compare, class A>
[[nodiscard]] IoResult<boost::container::flat_map<Key, Value, Compare, A>> decode(
    Reader& reader, As<boost::container::flat_map<Key, Value, Compare, A>>) {
  boost::container::flat_map<Key, Value, Compare, A> map;
  ZV_TRY((read_ordered<Rebuilt::Buffer, std::pair<Key, Value>>(reader, map)));
  return map;
}

/// Ordered sets are read as a list and rebuilt sorted, repeated elements kept once.
template <class T, class Compare, class A>
[[nodiscard]] IoResult<void> encode(Writer& writer, const std::set<T, Compare, A>& set) {
  ZV_TRY(encode_length(writer, set.size()));
  auto next = set.begin();
  return charge_written_ordered<Rebuilt::UnsortedSet, T, T>(writer, set,
                                                            [&] { return encode(writer, *next++); });
}
template <class T, class Compare, class A>
[[nodiscard]] IoResult<std::set<T, Compare, A>> decode(Reader& reader, As<std::set<T, Compare, A>>) {
  std::set<T, Compare, A> set;
  ZV_TRY((read_ordered<Rebuilt::UnsortedSet, T>(reader, set)));
  return set;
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
  std::uint8_t tag;
  ZV_TRY(reader.read_exact(&tag, 1));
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
inline constexpr bool is_byte_array_v = false;
template <std::size_t N>
inline constexpr bool is_byte_array_v<std::array<std::uint8_t, N>> = true;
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
[[nodiscard, gnu::always_inline]] inline IoResult<void> decode_into(Reader& reader, T& out) {
  // Integers and byte arrays are read straight into place: they are most of every record, and the
  // value-returning overloads would build and move a result for each.
  if constexpr (std::integral<T> && !std::same_as<T, bool>) {
    ZV_TRY(reader.read_exact(&out, sizeof out));
    if constexpr (std::endian::native != std::endian::little) out = std::byteswap(out);
    return {};
  } else if constexpr (detail::is_byte_array_v<T>) {
    return reader.read_exact(out.data(), out.size());
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(enum_size<T> > 0 && enum_size<T> <= 256, "a byte-stored enumeration needs its value count");
    std::uint8_t byte;
    ZV_TRY(reader.read_exact(&byte, 1));
    if (byte >= enum_size<T>) return std::unexpected(unexpected_variant_tag(byte));
    out = static_cast<T>(byte);
    return {};
  } else if constexpr (detail::is_variant_v<T>) {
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
