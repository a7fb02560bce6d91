// Symbol attributes of functions: visibility and calling convention. Both are written in the assembly
// text as metadata words and stored with the function.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zodorov/src/utils/keywords.hpp"
#include "zodorov/src/utils/text.hpp"

namespace zodorov {

// clang-format off
#define ZV_VISIBILITIES(X) \
  X(Default, "default") \
  X(Hidden, "hidden") \
  X(Protected, "protected")
// clang-format on
ZV_KEYWORD_ENUM(Visibility, ZV_VISIBILITIES);

// Name, spelling of the conventions with a fixed keyword, in storage order; `Numbered` follows them.
// clang-format off
#define ZV_CALLING_CONVENTIONS(X) \
  X(C, "cc") \
  X(FastC, "fastcc") \
  X(ColdC, "coldcc") \
  X(GhcC, "ghccc") \
  X(HipeC, "hipecc") \
  X(AnyRegC, "anyregcc") \
  X(PreserveMostC, "preservemostcc") \
  X(PreserveAllC, "preserveallcc") \
  X(PreserveNoneC, "preservenonecc") \
  X(CxxFastTlsC, "cxx_fast_tlscc") \
  X(TailC, "tailcc") \
  X(SwiftC, "swiftcc") \
  X(SwiftTailC, "swifttailcc") \
  X(CfguardCheckC, "cfguard_checkcc")
// clang-format on

enum class CallingConventionKind : std::uint8_t { ZV_CALLING_CONVENTIONS(ZV_KEYWORD_ENUMERATOR_) Numbered };
/// The fixed keywords only: `Numbered` is spelled "cc" and its number, never by a fixed keyword.
template <>
inline constexpr std::array keyword_spellings<CallingConventionKind> = {
    ZV_CALLING_CONVENTIONS(ZV_KEYWORD_SPELLING_)};
template <>
inline constexpr std::array keyword_names<CallingConventionKind> = {ZV_CALLING_CONVENTIONS(ZV_KEYWORD_NAME_)
                                                                        std::string_view{"Numbered"}};
static_assert(static_cast<std::size_t>(CallingConventionKind::Numbered) ==
              keyword_count<CallingConventionKind>);
static_assert(static_cast<int>(CallingConventionKind::Numbered) == 14);
static_assert(detail::distinct(keyword_spellings<CallingConventionKind>));

/// A calling convention: one of the named ones, or `Numbered` with a 32-bit number.
class CallingConvention {
 public:
  using Kind = CallingConventionKind;

  constexpr CallingConvention(Kind kind = Kind::C) : kind_(kind) {}
  static constexpr CallingConvention numbered(std::uint32_t number) {
    CallingConvention cconv(Kind::Numbered);
    cconv.number_ = number;
    return cconv;
  }

  constexpr Kind kind() const { return kind_; }
  /// The number of a `Numbered` convention; 0 for the others.
  constexpr std::uint32_t number() const { return number_; }

  /// "fastcc", or "cc42" for `Numbered` 42.
  std::string to_string() const;
  /// The named convention spelled exactly `text`; else "cc" followed by an unsigned 32-bit decimal
  /// number (one leading "+" allowed) gives `Numbered`; anything else gives nothing.
  static std::optional<CallingConvention> from_str(std::string_view text);

  friend constexpr bool operator==(const CallingConvention&, const CallingConvention&) = default;

 private:
  Kind kind_;
  std::uint32_t number_ = 0;
};

/// The debug form: the variant name, with the number for Numbered, as in Numbered(42).
fmt::appender write_debug(fmt::appender out, const CallingConvention& cconv);

}  // namespace zodorov

ZV_DECLARE_TEXT(CallingConvention);  // fastcc, cc42
