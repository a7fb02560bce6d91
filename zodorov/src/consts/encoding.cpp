#include "zodorov/src/consts/encoding.hpp"

#include <boost/container/small_vector.hpp>
#include <iterator>
#include <span>

namespace zodorov {
namespace {

using Bytes = boost::container::small_vector<std::uint8_t, 32>;

// The most bytes of a value read without a heap buffer: a `BigInt` through a word, a `CompactInt`
// through a word or an unsigned word.
constexpr std::uint32_t kBigIntInline = 8;
constexpr std::uint32_t kCompactIntInline = 9;

// A value of more bytes: its box, then its bytes as a byte string, whose charge stands for the
// value's limbs (they take as many bytes).
template <class Fill>
[[nodiscard]] IoResult<void> charge_wide(MemoryBudget& budget, std::uint32_t count, Fill&& fill) {
  ZV_TRY(budget.charge(heap_block(sizeof(BigInt))));
  return charge_byte_string(budget, count, fill);
}

// Two's complement in place, least significant byte first.
template <class Range>
void negate(Range&& bytes) {
  bool carry = true;
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(~byte + carry);
    carry = carry && byte == 0;
  }
}

void push_magnitude(Bytes& bytes, std::uint64_t magnitude) {
  do {
    bytes.push_back(static_cast<std::uint8_t>(magnitude));
    magnitude >>= 8;
  } while (magnitude != 0);
}

// Writes ±magnitude, given as its bytes least significant first without high zero bytes, for a reader
// that reads up to `inline_bytes` of them without a heap buffer.
[[nodiscard]] IoResult<void> write_signed(Writer& writer, Bytes& bytes, bool negative,
                                          std::uint32_t inline_bytes) {
  // The top bit is the sign, so a magnitude that reaches it needs one more byte, except for minus a
  // power of two whose magnitude is exactly that bit: its two's complement already reads negative.
  if (bytes.back() & 0x80) {
    bool exact_power = negative && bytes.back() == 0x80 &&
                       std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; });
    if (!exact_power) bytes.push_back(0);
  }
  if (negative) negate(bytes);
  ZV_TRY(encode_length(writer, bytes.size()));
  if (bytes.size() > inline_bytes)
    ZV_TRY(charge_wide(writer.budget(), static_cast<std::uint32_t>(bytes.size()), kBytesThere));
  return writer.write(bytes.data(), bytes.size());
}

// Up to eight bytes of two's complement, sign-extended.
std::int64_t sign_extended(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint64_t word = 0;
  for (std::uint32_t i = count; i-- > 0;) word = word << 8 | bytes[i];
  if (count < 8 && (bytes[count - 1] & 0x80)) word |= ~std::uint64_t{0} << (8 * count);
  return static_cast<std::int64_t>(word);
}

BigInt from_twos_complement(std::span<std::uint8_t> bytes) {
  const bool negative = bytes.back() & 0x80;
  if (negative) negate(bytes);
  BigInt value;
  boost::multiprecision::import_bits(value, bytes.begin(), bytes.end(), 8, false);
  if (negative) value = -value;
  return value;
}

[[nodiscard]] IoResult<BigInt> read_wide(Reader& reader, std::uint32_t count) {
  std::vector<std::uint8_t> bytes;
  ZV_TRY(charge_wide(reader.budget(), count, byte_string_reader(reader, bytes)));
  return from_twos_complement(bytes);
}

IoResult<void> write_bigint(Writer& writer, const BigInt& value, std::uint32_t inline_bytes) {
  Bytes bytes;
  if (value.backend().size() == 1) {
    // Nearly always one limb: take its bytes directly rather than through export_bits.
    static_assert(sizeof(boost::multiprecision::limb_type) <= sizeof(std::uint64_t));
    push_magnitude(bytes, *value.backend().limbs());
  } else {
    boost::multiprecision::export_bits(BigInt(boost::multiprecision::abs(value)), std::back_inserter(bytes),
                                       8, false);
  }
  return write_signed(writer, bytes, value.sign() < 0, inline_bytes);
}

}  // namespace

IoResult<void> serialize_bigint_borsh(Writer& writer, const BigInt& value) {
  return write_bigint(writer, value, kBigIntInline);
}

IoResult<BigInt> deserialize_bigint_borsh(Reader& reader) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  if (count == 0) return BigInt{};
  if (count > kBigIntInline) return read_wide(reader, count);
  std::array<std::uint8_t, 8> bytes;
  ZV_TRY(reader.read_exact(bytes.data(), count));
  return BigInt(sign_extended(bytes.data(), count));
}

IoResult<void> encode(Writer& writer, const CompactInt& value) {
  if (const BigInt* big = value.boxed()) return write_bigint(writer, *big, kCompactIntInline);
  Bytes bytes;
  const auto word = value.to<std::int64_t>();
  const bool negative = word && *word < 0;
  push_magnitude(
      bytes, negative ? std::uint64_t{0} - static_cast<std::uint64_t>(*word) : *value.to<std::uint64_t>());
  return write_signed(writer, bytes, negative, kCompactIntInline);
}

IoResult<CompactInt> decode(Reader& reader, As<CompactInt>) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  if (count == 0) return CompactInt{};
  if (count > kCompactIntInline) return read_wide(reader, count);
  // Every inline value takes at most nine bytes: read those without a heap buffer, through a word.
  std::array<std::uint8_t, 9> bytes;
  ZV_TRY(reader.read_exact(bytes.data(), count));
  if (count <= 8) return CompactInt(sign_extended(bytes.data(), count));
  if (bytes[8] == 0) return CompactInt(static_cast<std::uint64_t>(sign_extended(bytes.data(), 8)));
  return from_twos_complement(bytes);
}

IoResult<void> encode(Writer& writer, const CompactDecimal& value) {
  ZV_TRY(encode(writer, value.digits()));
  return encode(writer, value.scale());
}

IoResult<CompactDecimal> decode(Reader& reader, As<CompactDecimal>) {
  ZV_TRY_ASSIGN(CompactInt digits, decode(reader, As<CompactInt>{}));
  ZV_TRY_ASSIGN(std::int64_t scale, decode<std::int64_t>(reader));
  return CompactDecimal(std::move(digits), scale);
}

IoResult<void> encode(Writer& writer, const AnyConst& value) { return encode_variant(writer, value); }
IoResult<AnyConst> decode(Reader& reader, As<AnyConst>) { return decode_variant<AnyConst>(reader); }

}  // namespace zodorov
