/*
 * Exercises the Borsh encoder and decoder: exact byte layouts of records, the message each
 * malformed input yields, rebuilding of ordered maps and sets, caps on what oversized length
 * prefixes may allocate, readers and writers fed in small chunks, and memory budgets charged alike
 * by writers and readers. Values go out through encoded or encode and come back through decoded,
 * decode or decode_into, either from a SpanReader over memory or from a stream class defined here.
 * AllocationPeak is static state shared by every CountingAllocator, so each test that reads it
 * zeroes peak first.
 */
#include "zodorov/src/utils/borsh.hpp"

#include <gtest/gtest.h>

#include <boost/container/small_vector.hpp>
#include <random>

#include "zodorov/src/utils/borsh_testing.hpp"
#include "zodorov/src/utils/compact_list.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {
namespace {

using testing::decode_failure;
using testing::decoded;
using testing::encoded;
using testing::hex;
using testing::to_hex;

// Two values, matched by the enum_size specialization below, so byte 2 is the first tag decoding
// refuses.
enum class Shade : std::uint8_t { Light, Dark };

// Holds one field of each encoded kind (integer, option, bool, string, list, Uuid, variant), so
// one record covers every layout.
struct Sample {
  std::uint16_t small;
  std::optional<std::uint32_t> maybe;
  bool flag;
  std::string text;
  std::vector<std::int64_t> numbers;
  Uuid id;
  std::variant<std::uint8_t, std::string> either;
};
// The order given here is the order fields are written and read; reordering it changes the bytes
// kSampleHex pins down.
ZV_FIELDS(Sample, small, maybe, flag, text, numbers, id, either)

}  // namespace

// Gives decoding Shade's count of values; tags from 2 up are refused with "Unexpected variant
// tag".
template <>
inline constexpr std::size_t enum_size<Shade> = 2;

// A keyword enumeration: its stored range comes from its keyword table, not from an `enum_size`.
#define ZV_BORSH_TEST_WEEKDAYS(X) \
  X(Mon, "mon") X(Tue, "tue") X(Wed, "wed") X(Thu, "thu") X(Fri, "fri") X(Sat, "sat") X(Sun, "sun")
ZV_KEYWORD_ENUM(Weekday, ZV_BORSH_TEST_WEEKDAYS);

namespace {

// The string "x" selects the variant's second alternative, so its tag byte is 01.
const Sample kSample{
    0x0102, 7, true, "h\u00e9", {-1}, *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"), std::string("x")};
// Traced field by field: small 0x0102 goes low byte first as "02 01"; maybe is tag 01 then 7 in
// four bytes; "hé" is length 3 in four bytes then its three UTF-8 bytes; numbers is length 1 then
// -1 as eight ff bytes; either ends with tag 01, length 1 and "x". That comes to 49 bytes in all.
const char* const kSampleHex =
    "02 01  01 07 00 00 00  01  03 00 00 00 68 c3 a9  01 00 00 00 ff ff ff ff ff ff ff ff "
    "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff  01 01 00 00 00 78";

TEST(Borsh, RecordsAreTheirFieldsInDeclarationOrder) {
  EXPECT_EQ(to_hex(encoded(kSample)), to_hex(hex(kSampleHex)));
  auto back = decoded<Sample>(hex(kSampleHex));
  ASSERT_TRUE(back) << text_of(back.error());
  EXPECT_EQ(back->small, 0x0102);
  EXPECT_EQ(back->maybe, 7u);
  EXPECT_EQ(back->text, "h\u00e9");
  EXPECT_EQ(back->numbers, std::vector<std::int64_t>{-1});
  EXPECT_EQ(back->id, kSample.id);
  EXPECT_EQ(back->either, kSample.either);
  // A default record is 30 zero bytes: 2 for small, 1 for the empty option, 1 for false, 4 for the
  // empty string's length, 4 for the empty list's length, 16 for id, and 2 for the variant's tag
  // and its zero uint8.
  EXPECT_EQ(to_hex(encoded(Sample{})),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(Borsh, EveryMalformedInputHasItsMessage) {
  struct Case {
    const char* bytes;
    std::string (*decode)(std::vector<std::uint8_t>);
    const char* message;
  };
  // Two traces: for "01 02" the tag 01 picks Shade and its byte 2 is out of range; for "00 00 00
  // 02" on Sample, small takes two zeros, the option tag 00 means none, and 02 lands on flag.
  const Case cases[] = {
      {"01 02 03", decode_failure<std::uint32_t>, "Unexpected length of input"},
      {"", decode_failure<std::uint8_t>, "Unexpected length of input"},
      {"05 00 00 00 61 62", decode_failure<std::string>, "Unexpected length of input"},
      {"02 00 00 00 01 00 00 00", decode_failure<std::vector<std::uint32_t>>, "Unexpected length of input"},
      {"02", decode_failure<Shade>, "Unexpected variant tag: 2"},
      {"07", decode_failure<Weekday>, "Unexpected variant tag: 7"},
      {"ff", decode_failure<std::variant<bool, Shade>>, "Unexpected variant tag: 255"},
      {"01 02", decode_failure<std::variant<bool, Shade>>, "Unexpected variant tag: 2"},
      {"02 00", decode_failure<std::optional<std::uint8_t>>,
       "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {"ff", decode_failure<std::optional<std::uint8_t>>,
       "Invalid Option representation: 255. The first byte must be 0 or 1"},
      {"02", decode_failure<bool>, "Invalid bool representation: 2"},
      {"01 00 00 00 80", decode_failure<std::string>, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"02 00 00 00 61 ff", decode_failure<std::string>, "invalid utf-8 sequence of 1 bytes from index 1"},
      {"02 00 00 00 c0 80", decode_failure<std::string>, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"03 00 00 00 ed a0 80", decode_failure<std::string>, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"04 00 00 00 f4 90 80 80", decode_failure<std::string>,
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"04 00 00 00 61 e2 82 41", decode_failure<std::string>,
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"04 00 00 00 f0 9f 98 41", decode_failure<std::string>,
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"03 00 00 00 61 e2 82", decode_failure<std::string>, "incomplete utf-8 byte sequence from index 1"},
      {"01 00 00 00 f0", decode_failure<std::string>, "incomplete utf-8 byte sequence from index 0"},
      // A record fails with its innermost message, nothing added.
      {"00 00 00", decode_failure<Sample>, "Unexpected length of input"},
      {"00 00 00 02", decode_failure<Sample>, "Invalid bool representation: 2"},
  };
  for (const auto& [bytes, decode, message] : cases) EXPECT_EQ(decode(hex(bytes)), message) << bytes;
  // Everything one byte short of a whole record.
  auto whole = hex(kSampleHex);
  // Dropping only the last byte, the final "x" of the variant, must still fail as a length error.
  whole.pop_back();
  EXPECT_EQ(decode_failure<Sample>(whole), "Unexpected length of input");
  // Valid text of every width is accepted.
  EXPECT_EQ(decode_failure<std::string>(hex("0a 00 00 00 7f c2 80 ef bf bd f4 8f bf bf")), "ok");
}

TEST(Borsh, OrderedMapsAndSetsAreRebuiltSortedKeepingTheLastOfEqualKeys) {
  // Keys 2, 0, 1, 0 with values 20, 1, 10, 2: key 0 keeps the value read last.
  auto map =
      decoded<std::map<std::uint16_t, std::uint8_t>>(hex("04 00 00 00 02 00 14 00 00 01 01 00 0a 00 00 02"));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::map<std::uint16_t, std::uint8_t>{{0, 2}, {1, 10}, {2, 20}}));
  // Re-encoding writes the three surviving keys ascending, with the count now 3 rather than the 4
  // that was read.
  EXPECT_EQ(to_hex(encoded(*map)), "03 00 00 00 00 00 02 01 00 0a 02 00 14");
  // Key 1 appears twice in the input and the set keeps one copy.
  auto set = decoded<std::set<std::uint16_t>>(hex("03 00 00 00 01 00 03 00 01 00"));
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::set<std::uint16_t>{1, 3}));
  EXPECT_EQ(to_hex(encoded(*set)), "02 00 00 00 01 00 03 00");

  // Lists in ascending order skip the sort; others, with repeats anywhere, are sorted. Either way the
  // map is the one that assigning the entries in read order builds.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    // Up to 11 entries with keys from 0 to 15, so repeated keys are common.
    const std::size_t count = rng() % 12;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.emplace_back(static_cast<std::uint16_t>(rng() % 16), static_cast<std::uint8_t>(rng()));
    // Even rounds hand the decoder ascending lists, odd rounds arbitrary order.
    if (round % 2 == 0) std::sort(entries.begin(), entries.end());
    std::map<std::uint16_t, std::uint8_t> expected;
    for (const auto& [key, value] : entries) expected[key] = value;
    // The test relies on a vector of pairs encoding in the same layout a map is read from: a
    // count, then key and value pairs.
    auto map = decoded<std::map<std::uint16_t, std::uint8_t>>(encoded(entries));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, expected);
  }
}

TEST(Borsh, CountsThatDoNotFitAU32FailBeforeAnythingIsWritten) {
  VectorWriter writer;
  // 2^32 is one past the largest count a u32 can hold.
  auto result = encode_length(writer, std::size_t{1} << 32);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoError::Kind::InvalidData);
  EXPECT_EQ(text_of(result.error()), "invalid data");
  // An empty writer shows the check runs before any byte goes out.
  EXPECT_EQ(writer.size(), 0u);
  // The largest u32 count is still accepted.
  EXPECT_TRUE(encode_length(writer, 0xFFFFFFFF));
}

// Counts the bytes its allocations hold at their peak.
struct AllocationPeak {
  // Shared by every instantiation of CountingAllocator, whatever its T, so a test must zero peak
  // before it measures.
  static inline std::size_t current = 0, peak = 0;
};
template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  // Lets containers rebind the allocator to other element or node types.
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}
  T* allocate(std::size_t n) {
    AllocationPeak::current += n * sizeof(T);
    AllocationPeak::peak = std::max(AllocationPeak::peak, AllocationPeak::current);
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    AllocationPeak::current -= n * sizeof(T);
    std::allocator<T>{}.deallocate(p, n);
  }
  // With no members, every instance compares equal, so memory allocated through one copy may be
  // freed through any other.
  friend bool operator==(const CountingAllocator&, const CountingAllocator&) = default;
};

TEST(Borsh, HostileCountsFailAfterABoundedAllocation) {
  // A list announcing 2^28 four-byte elements, followed by eight bytes.
  AllocationPeak::peak = 0;
  // "00 00 00 10" read low byte first is 0x10000000, that is 2^28 elements, while only two
  // elements follow.
  const auto list_bytes = hex("00 00 00 10 01 00 00 00 02 00 00 00");
  SpanReader list_reader(list_bytes);
  auto list = decode<std::vector<std::uint32_t, CountingAllocator<std::uint32_t>>>(list_reader);
  ASSERT_FALSE(list);
  EXPECT_EQ(text_of(list.error()), "Unexpected length of input");
  // However large the announced count, the peak allocation must stay within kListReserveBytes.
  EXPECT_LE(AllocationPeak::peak, kListReserveBytes);
  // The cap depends on element size: Uuid lists get a quarter of the element count uint32 lists
  // get.
  EXPECT_EQ(list_reserve<std::uint32_t>(1u << 28), 4096u);
  EXPECT_EQ(list_reserve<Uuid>(1u << 28), 1024u);

  // A byte string announcing 4 GiB, followed by three bytes.
  AllocationPeak::peak = 0;
  const auto text_bytes = hex("61 62 63");
  SpanReader text_reader(text_bytes);
  auto text =
      read_byte_string<std::vector<std::uint8_t, CountingAllocator<std::uint8_t>>>(text_reader, 0xFFFFFFFF);
  ASSERT_FALSE(text);
  EXPECT_EQ(text_of(text.error()), "Unexpected length of input");
  // The buffer never grows past kByteStringInitial before the three-byte input runs out.
  EXPECT_LE(AllocationPeak::peak, kByteStringInitial);
}

// A pull stream that hands out its bytes a few at a time, then an optional failure.
class ChunkedStream final : public PullReader {
 public:
  ChunkedStream(std::vector<std::uint8_t> bytes, std::size_t chunk, std::optional<IoError> failure = {})
      : PullReader(5), bytes_(std::move(bytes)), chunk_(chunk), failure_(std::move(failure)) {}

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_, at_ = 0;
  std::optional<IoError> failure_;
  // Hands out at most chunk_ bytes per call; once everything is out, every later call returns
  // failure_ if one was given, otherwise 0.
  IoResult<std::size_t> pull(std::span<std::uint8_t> into) override {
    if (at_ == bytes_.size() && failure_) return std::unexpected(*failure_);
    std::size_t n = std::min({chunk_, into.size(), bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }
};

TEST(Borsh, PullStreamsDeliverRecordsBackToBackAndPassTheirFailuresOn) {
  auto bytes = hex(kSampleHex);
  // Two bytes follow the record, so the reader must stop exactly at the record's end for them to
  // read as 0x1234, low byte first.
  bytes.insert(bytes.end(), {0x34, 0x12});
  // Three-byte chunks split most fields across pulls.
  ChunkedStream stream(bytes, 3);
  auto sample = decode<Sample>(stream);
  ASSERT_TRUE(sample) << text_of(sample.error());
  EXPECT_EQ(sample->text, kSample.text);
  EXPECT_EQ(decode<std::uint16_t>(stream), 0x1234);
  // The stream is now empty, so pull returns 0 and the read reports a length error.
  EXPECT_EQ(text_of(decode<std::uint8_t>(stream).error()), "Unexpected length of input");

  IoError broken{IoError::Kind::Other, "Data corruption detected"};
  // The string announces five bytes but only "ab" follows, so the read reaches the stream's end
  // and gets its failure.
  ChunkedStream failing(hex("05 00 00 00 61 62"), 2, broken);
  auto text = decode<std::string>(failing);
  ASSERT_FALSE(text);
  // A failure of kind Other comes back unchanged.
  EXPECT_EQ(text.error(), broken);

  ChunkedStream ended(hex("05 00 00 00 61 62"), 2, IoError{IoError::Kind::UnexpectedEof, "early eof"});
  // A failure of kind UnexpectedEof is instead reported with the decoder's own length message.
  EXPECT_EQ(text_of(decode<std::string>(ended).error()), "Unexpected length of input");
}

/// Reads `bytes` as one `T` through the plain overload that returns it and straight into place (as
/// records read their fields), from memory and from a stream of three-byte pieces: the same value
/// from the same bytes, or the same failure.
template <class T>
void expect_read_in_place_as_plainly(const std::vector<std::uint8_t>& bytes) {
  // Each path gets its own reader over the same bytes, so neither read moves the other's position.
  SpanReader plain_span(bytes), in_place_span(bytes);
  ChunkedStream plain_stream(bytes, 3), in_place_stream(bytes, 3);
  const std::pair<Reader*, Reader*> pairs[] = {{&plain_span, &in_place_span},
                                               {&plain_stream, &in_place_stream}};
  for (auto [plain_reader, in_place_reader] : pairs) {
    auto plain = decode(*plain_reader, As<T>{});
    T in_place{};
    auto filled = decode_into(*in_place_reader, in_place);
    ASSERT_EQ(filled.has_value(), plain.has_value()) << to_hex(bytes);
    if (plain) {
      EXPECT_EQ(in_place, *plain) << to_hex(bytes);
      // After a success, whether one more byte can still be read must agree, which shows both
      // paths consumed the same number of bytes.
      EXPECT_EQ(decode<std::uint8_t>(*in_place_reader).has_value(),
                decode<std::uint8_t>(*plain_reader).has_value());
    } else {
      EXPECT_EQ(text_of(filled.error()), text_of(plain.error())) << to_hex(bytes);
    }
  }
}

TEST(Borsh, ValuesReadInPlaceAreThoseOfThePlainReaders) {
  std::mt19937 rng(19);
  for (int round = 0; round < 3000; ++round) {
    // Lengths 0 to 19 cover inputs shorter than, equal to and longer than each type read.
    std::vector<std::uint8_t> bytes(rng() % 20);
    // Small bytes half of the time, so that enumerations are often in range.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng() % 2 ? rng() % 9 : rng());
    expect_read_in_place_as_plainly<std::uint8_t>(bytes);
    expect_read_in_place_as_plainly<std::uint16_t>(bytes);
    expect_read_in_place_as_plainly<std::uint32_t>(bytes);
    expect_read_in_place_as_plainly<std::uint64_t>(bytes);
    expect_read_in_place_as_plainly<std::int64_t>(bytes);
    expect_read_in_place_as_plainly<std::array<std::uint8_t, 16>>(bytes);
    expect_read_in_place_as_plainly<Shade>(bytes);
    expect_read_in_place_as_plainly<Weekday>(bytes);
    expect_read_in_place_as_plainly<std::variant<bool, Shade, std::uint16_t>>(bytes);
  }
}

// Lists and strings are reserved or buffered up to a limit and grow past it: each side of the limit
// must read back exactly what was written, from memory and from a stream alike.
TEST(Borsh, ListsAndStringsAcrossTheirReservedSizesReadBackExactly) {
  // UINT32_MAX drives list_reserve to its cap, so reserved is the largest count reserved up front.
  const std::size_t reserved = list_reserve<std::int64_t>(UINT32_MAX);
  // Lengths one below, at and one past the cap, and several times past it with a remainder.
  for (const std::size_t length : {reserved - 1, reserved, reserved + 1, 5 * reserved + 3}) {
    std::vector<std::int64_t> numbers(length);
    for (std::size_t i = 0; i < length; ++i) numbers[i] = static_cast<std::int64_t>(i * 0x9E3779B97F4A7C15u);
    const auto bytes = encoded(numbers);
    EXPECT_EQ(decoded<std::vector<std::int64_t>>(bytes), numbers) << length;
    // 4093 is not a multiple of eight, so chunk borders fall inside elements.
    ChunkedStream stream(bytes, 4093);
    EXPECT_EQ(decode<std::vector<std::int64_t>>(stream), numbers) << length;
  }
  for (const std::size_t length :
       {kByteStringInitial - 1, kByteStringInitial, kByteStringInitial + 1, 2 * kByteStringInitial + 3}) {
    std::string text(length, 'a');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    const auto bytes = encoded(text);
    EXPECT_EQ(decoded<std::string>(bytes), text) << length;
    ChunkedStream stream(bytes, 65537);
    EXPECT_EQ(decode<std::string>(stream), text) << length;
  }
}

/// Writes `value` through `write`, reads it back through `read`, and checks that the writer charged
/// what the reader did, at the peak and in the end; then that a budget one byte short of the peak is
/// refused by both, while the reader accepts the peak itself.
template <class T, class Write, class Read>
void expect_same_charges(const T& value, Write write, Read read) {
  VectorWriter writer;
  ASSERT_TRUE(write(writer, value));
  // peak is the most the writer's budget held at once during the write.
  const std::size_t peak = writer.budget().peak();
  SpanReader reader(writer.bytes());
  auto back = read(reader);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == value);
  EXPECT_EQ(reader.budget().peak(), peak);
  EXPECT_EQ(reader.budget().charged(), writer.budget().charged());
  // With a peak of 0 there is no smaller budget to try, and peak - 1 would wrap to the largest
  // size_t.
  if (peak == 0) return;

  VectorWriter short_writer;
  // One byte short of the peak must be refused partway through the write, in the writer's wording.
  short_writer.budget().set_limit(peak - 1);
  auto refused = write(short_writer, value);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()),
            fmt::format("Loading these records would exceed the memory budget of {} bytes", peak - 1));
  SpanReader short_reader(writer.bytes());
  // The reader refuses the same limit in its own wording.
  short_reader.budget().set_limit(peak - 1);
  auto not_read = read(short_reader);
  ASSERT_FALSE(not_read);
  EXPECT_EQ(text_of(not_read.error()),
            fmt::format("Decoded records exceed the memory budget of {} bytes", peak - 1));
  // A limit equal to the peak is enough, so the peak is exactly what reading needs.
  SpanReader exact_reader(writer.bytes());
  exact_reader.budget().set_limit(peak);
  EXPECT_TRUE(read(exact_reader));
}

// Checks a value through the plain encode and decode pair.
template <class T>
void expect_same_charges(const T& value) {
  expect_same_charges(
      value, [](Writer& writer, const T& v) { return encode(writer, v); },
      [](Reader& reader) { return decode<T>(reader); });
}
// Checks a value through encode_sequence and decode_sequence, for container types handled as
// sequences.
template <class T>
void expect_same_sequence_charges(const T& value) {
  expect_same_charges(
      value, [](Writer& writer, const T& v) { return encode_sequence(writer, v); },
      [](Reader& reader) { return decode_sequence<T>(reader); });
}

TEST(Borsh, WritersChargeWhatReadersChargeAcrossEveryContainersGrowth) {
  const std::size_t reserved = list_reserve<std::uint64_t>(UINT32_MAX);
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, reserved, reserved + 1, 5 * reserved + 3}) {
    SCOPED_TRACE(length);
    std::vector<std::uint64_t> numbers(length);
    for (std::size_t i = 0; i < length; ++i) numbers[i] = i * 0x9E3779B97F4A7C15u;
    expect_same_charges(numbers);
    // Lists of lists and strings: the charges of the elements come between the list's growths.
    std::vector<std::vector<std::string>> nested(length % 1000, {"a", std::string(100, 'b')});
    expect_same_charges(nested);
    // Sequences whose first elements need no buffer.
    boost::container::small_vector<std::string, 2> inline_room;
    for (auto number : numbers) inline_room.push_back(std::to_string(number));
    expect_same_sequence_charges(inline_room);
    CompactList<std::uint32_t> compact;
    for (auto number : numbers) compact.push_back(static_cast<std::uint32_t>(number));
    expect_same_sequence_charges(compact);
    std::map<std::uint64_t, std::string> map;
    std::set<std::uint64_t> set;
    boost::container::flat_map<std::uint64_t, std::vector<std::uint8_t>> flat;
    for (std::size_t i = 0; i < length; ++i) {
      map.emplace(numbers[i], "x");
      set.insert(numbers[i]);
      // i % 7 gives value vectors of 0 to 6 bytes, so entries differ in size.
      flat.emplace(numbers[i], std::vector<std::uint8_t>(i % 7));
    }
    expect_same_charges(map);
    expect_same_charges(set);
    expect_same_charges(flat);
  }
  // Strings at, just past and well past kByteStringInitial.
  for (const std::size_t length : {kByteStringInitial, kByteStringInitial + 1, 5 * kByteStringInitial + 3}) {
    SCOPED_TRACE(length);
    expect_same_charges(std::string(length, 'a'));
  }
}

// A write-all stream that keeps what it is handed, failing once it holds `limit` bytes.
class CollectingStream final : public StreamWriter {
 public:
  explicit CollectingStream(std::size_t limit) : StreamWriter(4), limit_(limit) {}
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t limit_;
  IoResult<void> write_all(std::span<const std::uint8_t> chunk) override {
    // A chunk that would pass limit_ is refused whole, so bytes holds only chunks accepted
    // entirely.
    if (bytes.size() + chunk.size() > limit_)
      return std::unexpected(IoError{IoError::Kind::Other, "disk full"});
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return {};
  }
};

TEST(Borsh, StreamWritersHandOnEveryByteAndReturnTheSinkFailure) {
  CollectingStream stream(1000);
  ASSERT_TRUE(encode(stream, kSample));
  ASSERT_TRUE(stream.flush());
  EXPECT_EQ(to_hex(stream.bytes), to_hex(hex(kSampleHex)));

  // A limit of 8 stops the write partway through the 49-byte record.
  CollectingStream full(8);
  auto result = encode(full, kSample);
  ASSERT_FALSE(result);
  // The sink's own failure text comes back unchanged.
  EXPECT_EQ(text_of(result.error()), "disk full");
  EXPECT_EQ(full.bytes.size(), 8u);  // what was written before the failure stays written
}

// A limit lowered below what is held refuses every charge until enough is given back; it never
// wraps into no limit at all.
TEST(Borsh, ABudgetLimitedBelowWhatItHoldsRefusesUntilItIsGivenBack) {
  MemoryBudget budget(MemoryBudget::Use::Reading);
  {
    // Held charges the budget for what it holds and, as the checks after the block show, gives it
    // back when it goes out of scope.
    MemoryBudget::Held held(budget);
    ASSERT_TRUE(held.replace(100));
    // The new limit is below the 100 already held.
    budget.set_limit(60);
    EXPECT_FALSE(budget.charge(1));
    // Even a shrink to 10 is expected to be refused, leaving the 100 charged as it was.
    EXPECT_FALSE(held.replace(10));
    EXPECT_EQ(budget.charged(), 100u);
  }
  EXPECT_EQ(budget.charged(), 0u);
  // With everything given back, the full limit of 60 can be charged, and not one byte more.
  EXPECT_TRUE(budget.charge(60));
  EXPECT_FALSE(budget.charge(1));
}

}  // namespace
}  // namespace zodorov
