// Text form and numeric equality of the arbitrary-precision decimal.
//
// Text form. The value is digits × 10^-scale and is written in plain positional notation, keeping
// every stored digit (digits 150 with scale 2 is 1.50):
//   scale <= 0  the digits followed by -scale zeros       (15, -2  -> 1500; zero prints 0)
//   scale > 0   a point inserted `scale` digits from the right, with "0." and leading zeros when
//               the digits are fewer than the scale   (15, 1 -> 1.5; 1, 3 -> 0.001; -25, 2 -> -0.25)
// The scale is a signed 64-bit number that may come from untrusted storage, so positional notation
// is used only while it pads at most `kMaxPaddingZeros` zeros that are not stored digits. Beyond
// that the value is written in exponent form: the first digit, the remaining digits after a point
// when there are any, then "E", the exponent's sign and the exponent (15, -29 -> 1.5E+30;
// 7, 40 -> 7E-40). The text is thus never longer than the digits plus a few dozen characters.
#include "zodorov/src/consts/bigdecimal.hpp"

#include <algorithm>
#include <string>

#include "zodorov/src/consts/decimal_text.hpp"

namespace zodorov {

namespace {

constexpr std::uint64_t kMaxPaddingZeros = 20;

fmt::appender write_zeros(fmt::appender out, std::uint64_t count) { return std::fill_n(out, count, '0'); }

fmt::appender write_chars(fmt::appender out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

// |scale| as an unsigned number; well defined for INT64_MIN too.
std::uint64_t magnitude(std::int64_t scale) {
  return scale < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(scale) : static_cast<std::uint64_t>(scale);
}

}  // namespace

bool operator==(const BigDecimal& a, const BigDecimal& b) {
  if (a.scale == b.scale) return a.digits == b.digits;
  if (a.digits == 0 || b.digits == 0) return a.digits == b.digits;
  // Equal only if the value with more fractional digits is the other's digits shifted left by the
  // difference of the scales. 10^shift exceeds 2^shift, so a shift beyond the bit length of the
  // longer digits can never match, and the power stays within the size of the input.
  const BigDecimal& fine = a.scale > b.scale ? a : b;
  const BigDecimal& coarse = a.scale > b.scale ? b : a;
  const std::uint64_t shift =
      static_cast<std::uint64_t>(fine.scale) - static_cast<std::uint64_t>(coarse.scale);
  if (shift > boost::multiprecision::msb(boost::multiprecision::abs(fine.digits)) + 1) return false;
  return coarse.digits * boost::multiprecision::pow(BigInt(10), static_cast<unsigned>(shift)) == fine.digits;
}

fmt::appender write_text(fmt::appender out, const BigDecimal& value) {
  std::string digits = decimal_text(BigInt(boost::multiprecision::abs(value.digits)));
  if (value.digits < 0) *out++ = '-';
  const std::uint64_t length = digits.size();
  const std::uint64_t scale = magnitude(value.scale);

  if (value.scale <= 0) {
    if (value.digits == 0) return write_chars(out, "0");
    if (scale <= kMaxPaddingZeros) return write_zeros(write_chars(out, digits), scale);
  } else if (length > scale) {
    std::size_t point = static_cast<std::size_t>(length - scale);
    out = write_chars(out, std::string_view(digits).substr(0, point));
    *out++ = '.';
    return write_chars(out, std::string_view(digits).substr(point));
  } else if (scale - length <= kMaxPaddingZeros) {
    out = write_chars(out, "0.");
    return write_chars(write_zeros(out, scale - length), digits);
  }

  // Exponent form. The exponent (length - 1 - scale) can exceed 64 bits, so it is computed wide.
  *out++ = digits[0];
  if (length > 1) {
    *out++ = '.';
    out = write_chars(out, std::string_view(digits).substr(1));
  }
  BigInt exponent = BigInt(length - 1) - BigInt(value.scale);
  out = write_chars(out, exponent < 0 ? "E-" : "E+");
  return write_chars(out, decimal_text(BigInt(boost::multiprecision::abs(exponent))));
}

}  // namespace zodorov
