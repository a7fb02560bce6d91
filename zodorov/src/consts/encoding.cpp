#include "zodorov/src/consts/encoding.hpp"

#include <boost/container/small_vector.hpp>
#include <iterator>

namespace zodorov {
namespace {

// Two's complement in place, least significant byte first.
template <class Bytes>
void negate(Bytes& bytes) {
  bool carry = true;
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(~byte + carry);
    carry = carry && byte == 0;
  }
}

}  // namespace

IoResult<void> serialize_bigint_borsh(Writer& writer, const BigInt& value) {
  boost::container::small_vector<std::uint8_t, 32> bytes;
  const bool negative = value.sign() < 0;
  if (value.is_zero()) {
    bytes.push_back(0);
  } else if (value.backend().size() == 1) {
    // Constants are nearly always one limb: take its bytes directly rather than through export_bits.
    static_assert(sizeof(boost::multiprecision::limb_type) <= sizeof(std::uint64_t));
    for (std::uint64_t magnitude = *value.backend().limbs(); magnitude != 0; magnitude >>= 8)
      bytes.push_back(static_cast<std::uint8_t>(magnitude));
  } else {
    boost::multiprecision::export_bits(BigInt(boost::multiprecision::abs(value)), std::back_inserter(bytes),
                                       8, false);
  }
  // The top bit is the sign, so a magnitude that reaches it needs one more byte, except for minus a
  // power of two whose magnitude is exactly that bit: its two's complement already reads negative.
  if (bytes.back() & 0x80) {
    bool exact_power = negative && bytes.back() == 0x80 &&
                       std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; });
    if (!exact_power) bytes.push_back(0);
  }
  if (negative) negate(bytes);
  ZV_TRY(encode_length(writer, bytes.size()));
  return writer.write(bytes.data(), bytes.size());
}

IoResult<BigInt> deserialize_bigint_borsh(Reader& reader) {
  ZV_TRY_ASSIGN(std::uint32_t count, decode_length(reader));
  if (count == 0) return BigInt{};
  // Constants are nearly always small: read those without a heap buffer, and through a machine word.
  if (count <= 8) {
    std::array<std::uint8_t, 8> bytes{};
    ZV_TRY(reader.read_exact(bytes.data(), count));
    std::uint64_t word = 0;
    for (std::uint32_t i = count; i-- > 0;) word = word << 8 | bytes[i];
    const bool negative = bytes[count - 1] & 0x80;
    if (!negative) return BigInt(word);
    // Sign-extend, then take the magnitude in unsigned arithmetic (the most negative value included).
    if (count < 8) word |= ~std::uint64_t{0} << (8 * count);
    return -BigInt(~word + 1);
  }
  ZV_TRY_ASSIGN(auto bytes, read_byte_string<std::vector<std::uint8_t>>(reader, count));
  const bool negative = bytes.back() & 0x80;
  if (negative) negate(bytes);
  BigInt value;
  boost::multiprecision::import_bits(value, bytes.begin(), bytes.end(), 8, false);
  if (negative) value = -value;
  return value;
}

IoResult<void> encode(Writer& writer, const AnyConst& value) { return encode_variant(writer, value); }
IoResult<AnyConst> decode(Reader& reader, As<AnyConst>) { return decode_variant<AnyConst>(reader); }

}  // namespace zodorov
