// Conversions, comparison and text of the compact constant values.
#include "zodorov/src/consts/compact.hpp"

#include "zodorov/src/consts/decimal_text.hpp"

namespace zodorov {

namespace {

// One limb holds any inline magnitude, so the limb count alone tells the kinds apart.
static_assert(sizeof(boost::multiprecision::limb_type) == sizeof(std::uint64_t));

constexpr std::uint64_t kMostNegativeMagnitude = std::uint64_t{1} << 63;

}  // namespace

bool CompactInt::try_inline(const BigInt& value) noexcept {
  if (value.backend().size() != 1) return false;
  const std::uint64_t magnitude = *value.backend().limbs();
  if (value.sign() >= 0) {
    set_word(magnitude >= kMostNegativeMagnitude ? Kind::Unsigned : Kind::Signed, magnitude);
    return true;
  }
  if (magnitude > kMostNegativeMagnitude) return false;
  set_word(Kind::Signed, std::uint64_t{0} - magnitude);
  return true;
}

CompactInt::CompactInt(const BigInt& value) {
  if (!try_inline(value)) set_box(new BigInt(value));
}

CompactInt::CompactInt(BigInt&& value) {
  if (!try_inline(value)) set_box(new BigInt(std::move(value)));
}

void CompactInt::copy_box() { set_box(new BigInt(*box())); }

void CompactInt::free_box() noexcept { delete box(); }

BigInt CompactInt::to_bigint() const {
  switch (kind_) {
    case Kind::Signed:
      return BigInt(static_cast<std::int64_t>(word()));
    case Kind::Unsigned:
      return BigInt(word());
    case Kind::Boxed:
      break;
  }
  return *box();
}

int CompactInt::sign() const {
  switch (kind_) {
    case Kind::Signed: {
      const auto value = static_cast<std::int64_t>(word());
      return (value > 0) - (value < 0);
    }
    case Kind::Unsigned:
      return 1;
    case Kind::Boxed:
      break;
  }
  return box()->sign();
}

bool operator==(const CompactInt& a, const CompactInt& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == CompactInt::Kind::Boxed) return *a.box() == *b.box();
  return a.word_ == b.word_;
}

std::strong_ordering operator<=>(const CompactInt& a, const CompactInt& b) {
  using Kind = CompactInt::Kind;
  // Inline values lie between the negative and the positive boxed ones, and every unsigned one is
  // above every signed one; this ranks each value's region, from below.
  const auto region = [](const CompactInt& v) {
    switch (v.kind_) {
      case Kind::Signed:
        return 1;
      case Kind::Unsigned:
        return 2;
      case Kind::Boxed:
        break;
    }
    return v.box()->sign() < 0 ? 0 : 3;
  };
  const int ra = region(a);
  const int rb = region(b);
  if (ra != rb) return ra <=> rb;
  switch (a.kind_) {
    case Kind::Signed:
      return static_cast<std::int64_t>(a.word()) <=> static_cast<std::int64_t>(b.word());
    case Kind::Unsigned:
      return a.word() <=> b.word();
    case Kind::Boxed:
      break;
  }
  const int order = a.box()->compare(*b.box());
  return order < 0   ? std::strong_ordering::less
         : order > 0 ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

bool operator==(const CompactDecimal& a, const CompactDecimal& b) {
  // Equal scales are the common case and need no arithmetic; otherwise the decimal's numeric rule.
  if (a.scale() == b.scale()) return a.digits() == b.digits();
  return a.to_bigdecimal() == b.to_bigdecimal();
}

fmt::appender write_text(fmt::appender out, const CompactInt& value) {
  if (const BigInt* big = value.boxed()) return fmt::format_to(out, "{}", decimal_text(*big));
  if (const auto word = value.to<std::int64_t>()) return fmt::format_to(out, "{}", *word);
  return fmt::format_to(out, "{}", *value.to<std::uint64_t>());
}

fmt::appender write_text(fmt::appender out, const CompactDecimal& value) {
  return write_text(out, value.to_bigdecimal());
}

}  // namespace zodorov
