/*
 * Converts between big integers and decimal text, and parses decimal numerals into digits and a
 * scale. Short values use the integer type's own conversions. Values of 4096 bits or more, and
 * digit strings of 1200 characters or more, pass through 64-bit words into a GMP integer and are
 * converted there. Each Mpz first switches GMP's allocators, once per process and only while they
 * are still GMP's defaults, to ones that throw std::bad_alloc. parse_decimal splits off the sign,
 * whole part, fraction and exponent, then parses the joined digits.
 */
#include "zodorov/src/consts/decimal_text.hpp"

#include <gmp.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int/import_export.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <vector>

// GMP's own allocation functions, which end the process when memory is short.
extern "C" {
// Declared only so their addresses can be compared with the functions GMP is currently using.
void* __gmp_default_allocate(std::size_t);
void* __gmp_default_reallocate(void*, std::size_t, std::size_t);
void __gmp_default_free(void*, std::size_t);
}

namespace zodorov {
namespace {

// Below these sizes the integer type's own conversions are as fast.
constexpr std::size_t short_bits = 4096;
// This threshold counts characters, while the print threshold above counts bits of the magnitude.
constexpr std::size_t short_digits = 1200;

// These use the same heap as GMP's defaults, but a failure throws instead of handing GMP a null
// block.
void* allocate(std::size_t size) {
  if (void* block = std::malloc(size)) return block;
  throw std::bad_alloc();
}
// The old size is ignored because realloc needs only the new one.
void* reallocate(void* block, std::size_t, std::size_t size) {
  if (void* moved = std::realloc(block, size)) return moved;
  throw std::bad_alloc();
}
void release(void* block, std::size_t) { std::free(block); }

// A shortage while converting throws `std::bad_alloc` through GMP, whose frames unwind, instead of
// ending the process. GMP's functions are the process's: they are replaced only while they are GMP's
// own, which allocate from the same heap, so no other user's choice is undone and no block changes
// hands between two allocators.
void throw_when_memory_is_short() {
  // A function-local static runs its initialiser once, even when first calls come in concurrently.
  [[maybe_unused]] static const bool replaced = [] {
    void* (*allocated)(std::size_t) = nullptr;
    void* (*reallocated)(void*, std::size_t, std::size_t) = nullptr;
    void (*released)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(&allocated, &reallocated, &released);
    // If any one of the three was already replaced, all three are left alone, so std::free never
    // receives a block from another allocator.
    if (allocated != __gmp_default_allocate || reallocated != __gmp_default_reallocate ||
        released != __gmp_default_free)
      return false;
    mp_set_memory_functions(allocate, reallocate, release);
    return true;
  }();
}

class Mpz {
 public:
  // The switch happens before mpz_init, so even the first GMP allocation can throw.
  Mpz() {
    throw_when_memory_is_short();
    mpz_init(value_);
  }
  ~Mpz() { mpz_clear(value_); }
  // A copy would clear the same mpz twice.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_ptr get() { return value_; }

 private:
  mpz_t value_;
};

}  // namespace

std::string decimal_text(const BigInt& value) {
  const BigInt magnitude = boost::multiprecision::abs(value);
  // Zero is tested first because msb requires a nonzero value. For example, 2^4095 still prints
  // through str(), while 2^4096 goes through GMP.
  if (magnitude.is_zero() || boost::multiprecision::msb(magnitude) < short_bits) return value.str();
  std::vector<std::uint64_t> words;
  boost::multiprecision::export_bits(magnitude, std::back_inserter(words), 64, false);
  Mpz z;
  // The words are least significant first, matching export_bits with msv_first false. The
  // magnitude is imported and the sign applied afterwards.
  mpz_import(z.get(), words.size(), -1, sizeof(std::uint64_t), 0, 0, words.data());
  if (value.sign() < 0) mpz_neg(z.get(), z.get());
  // mpz_sizeinbase may overstate by one digit, and the sign and terminating null need room, hence
  // the +2 and the resize to the first null.
  std::string text(mpz_sizeinbase(z.get(), 10) + 2, '\0');
  mpz_get_str(text.data(), 10, z.get());
  text.resize(text.find('\0'));
  return text;
}

BigInt parse_decimal_digits(std::string_view digits) {
  if (digits.size() < short_digits) {
    // A chunk of 18 digits stays below 2^63, so it builds in a uint64 without overflow and folds
    // in with one multiply by 10^18.
    constexpr std::size_t chunk = 18;  // 10^18 < 2^63
    BigInt value;
    // The first chunk takes the remainder so that every later chunk is full. For example, 40
    // digits give a head of 4, then two chunks of 18.
    const std::size_t head = digits.size() % chunk == 0 ? chunk : digits.size() % chunk;
    for (std::size_t i = 0, len = head; i < digits.size(); i += len, len = chunk) {
      std::uint64_t part = 0;
      for (char ch : digits.substr(i, len)) part = part * 10 + static_cast<std::uint64_t>(ch - '0');
      if (i == 0) {
        value = part;
      } else {
        value *= 1'000'000'000'000'000'000ull;
        value += part;
      }
    }
    return value;
  }
  Mpz z;
  // The digits are copied into a std::string because mpz_set_str needs a null-terminated string,
  // and a string_view need not end in one.
  mpz_set_str(z.get(), std::string(digits).c_str(), 10);
  // Zero exports no words, and the integer type cannot import an empty range.
  if (mpz_sgn(z.get()) == 0) return BigInt{};
  // The vector has enough words for the bit length rounded up; `count` then reports how many
  // mpz_export wrote.
  std::vector<std::uint64_t> words((mpz_sizeinbase(z.get(), 2) + 63) / 64);
  std::size_t count = 0;
  mpz_export(words.data(), &count, -1, sizeof(std::uint64_t), 0, 0, z.get());
  BigInt value;
  boost::multiprecision::import_bits(value, words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count),
                                     64, false);
  return value;
}

std::expected<BigDecimal, std::string> parse_decimal(std::string_view text) {
  bool negative = false;
  // At most one sign is stripped. The digits are parsed unsigned, and the sign is applied at the
  // end.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t exp_at = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, exp_at);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  const auto all_digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  // Rejects an empty whole part (".5" or a lone "-"), any non-digit, and a point with nothing
  // after it ("1."). Leading zeros are accepted.
  if (whole.empty() || !all_digits(whole) || !all_digits(fraction) ||
      (point != std::string_view::npos && fraction.empty()))
    return std::unexpected(std::string("invalid digits"));

  std::int64_t exp = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view e = text.substr(exp_at + 1);
    // The '+' is removed here because from_chars does not accept it, though it does read a '-'.
    if (!e.empty() && e[0] == '+') e.remove_prefix(1);
    const auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), exp);
    // A bare "e" or any trailing character is invalid. An out-of-range value still consumes all
    // its digits, so it reaches the overflow check below.
    if (e.empty() || end != e.data() + e.size()) return std::unexpected(std::string("invalid exponent"));
    if (ec == std::errc::result_out_of_range) return std::unexpected(std::string("exponent overflow"));
  }
  // value = digits × 10^-scale with scale = fraction length − exponent.
  const auto fraction_length = static_cast<std::int64_t>(fraction.size());
  std::int64_t scale = 0;
  // For "-12.50e-3", the fraction length 2 minus the exponent -3 gives scale 5, with digits -1250.
  // For "0.5e-9223372036854775807", 1 minus the exponent overflows an int64 and is rejected.
  if (__builtin_sub_overflow(fraction_length, exp, &scale))
    return std::unexpected(std::string("exponent overflow"));

  std::string joined;
  joined.reserve(whole.size() + fraction.size());
  joined.append(whole).append(fraction);
  BigDecimal value{parse_decimal_digits(joined), scale};
  if (negative) value.digits = -value.digits;
  return value;
}

}  // namespace zodorov
