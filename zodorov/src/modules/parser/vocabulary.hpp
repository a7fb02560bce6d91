// The keyword sets the lexer classifies words into: opcodes, memory orderings, visibilities,
// calling conventions and terminator operations, each with its spellings and variant names.
//
// INTERIM: these enumerations belong to the instruction and function records, which are being
// written on another branch. They live in `zodorov::parser` so they cannot collide with the real
// ones; once those land, delete the definitions here and include theirs: every use in the parser
// names them unqualified, so it picks the real ones up unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zodorov/src/utils/keywords.hpp"

namespace zodorov::parser {

/// Variant names of a keyword enumeration, indexed by value (the display form of its tokens).
template <class Enum>
inline constexpr std::array<std::string_view, 0> variant_names{};

// The enumerators' order is the index into both tables for this enumeration further down. Entry i
// of the spellings and of the variant names belongs to the value i, so a new opcode must go in at
// the same place in all three lists.
enum class ZoDorovOp : std::uint8_t {
  IAdd,
  ISub,
  IMul,
  IDiv,
  IRem,
  ICmp,
  ISht,
  INeg,
  // The logical group from here to IEquiv is spelled without the 'i' prefix: 'and', 'or', 'xor',
  // 'not', 'implies' and 'equiv'.
  IAnd,
  IOr,
  IXor,
  INot,
  IImplies,
  IEquiv,
  FAdd,
  FSub,
  FMul,
  FDiv,
  FRem,
  FCmp,
  FNeg,
  // The memory operations are spelled without their 'M': 'load', 'store', 'alloca' and
  // 'getelementptr'.
  MLoad,
  MStore,
  MAlloca,
  MGetElementPtr,
  Invoke,
  Phi,
  Select,
  Cast,
  InsertValue,
  ExtractValue,
  // The Meta operations are spelled with a leading '!', and MetaAnalysisStat is spelled
  // '!analysis'.
  MetaAssert,
  MetaAssume,
  MetaIsDef,
  MetaProb,
  MetaAnalysisStat,
  MetaForall,
};
// Acq and Rel are spelled 'acquire' and 'release'.
enum class MemoryOrdering : std::uint8_t { Unordered, Monotonic, Acq, Rel, AcqRel, SeqCst };
enum class Visibility : std::uint8_t { Default, Hidden, Protected };
enum class ZvTerminatorOp : std::uint8_t { Branch, Jump, Ret, Trap };

/// A calling convention: one of the named ones, or `Numbered` with its number.
struct CallingConvention {
  // The first fourteen kinds have spellings at the same index in the table further down. Numbered
  // comes last and has no spelling; the numeric branch of from_str produces it.
  enum class Kind : std::uint8_t {
    C,
    FastC,
    ColdC,
    GhcC,
    HipeC,
    AnyRegC,
    PreserveMostC,
    PreserveAllC,
    PreserveNoneC,
    CxxFastTlsC,
    TailC,
    SwiftC,
    SwiftTailC,
    CfguardCheckC,
    Numbered,
  };
  Kind kind = Kind::C;
  // This field means something only with Kind::Numbered. from_str leaves it 0 for named
  // conventions, so the defaulted equality compares named conventions by kind alone.
  std::uint32_t number = 0;
  friend constexpr bool operator==(const CallingConvention&, const CallingConvention&) = default;

  /// The named convention spelled `text`, or "cc" and an unsigned 32-bit decimal number.
  static std::optional<CallingConvention> from_str(std::string_view text);
};

// Looks a keyword of `Enum` up by its spelling through the shared keyword tables.
// CallingConvention has its own from_str, which also reads numbers.
template <class Enum>
std::optional<Enum> from_str(std::string_view text) {
  return keyword_from_str<Enum>(text);
}

// The value's underlying number indexes the names table directly, so the table must list the names
// in declaration order.
template <class Enum>
constexpr std::string_view variant_name(Enum value) {
  return variant_names<Enum>[static_cast<std::size_t>(value)];
}

}  // namespace zodorov::parser

namespace zodorov {

// Index i is the spelling of the opcode with value i; the array's element type and length are
// deduced from the initializer.
template <>
inline constexpr std::array keyword_spellings<parser::ZoDorovOp> = {
    std::string_view{"iadd"},          std::string_view{"isub"},
    std::string_view{"imul"},          std::string_view{"idiv"},
    std::string_view{"irem"},          std::string_view{"icmp"},
    std::string_view{"isht"},          std::string_view{"ineg"},
    std::string_view{"and"},           std::string_view{"or"},
    std::string_view{"xor"},           std::string_view{"not"},
    std::string_view{"implies"},       std::string_view{"equiv"},
    std::string_view{"fadd"},          std::string_view{"fsub"},
    std::string_view{"fmul"},          std::string_view{"fdiv"},
    std::string_view{"frem"},          std::string_view{"fcmp"},
    std::string_view{"fneg"},          std::string_view{"load"},
    std::string_view{"store"},         std::string_view{"alloca"},
    std::string_view{"getelementptr"}, std::string_view{"invoke"},
    std::string_view{"phi"},           std::string_view{"select"},
    std::string_view{"cast"},          std::string_view{"insertvalue"},
    std::string_view{"extractvalue"},  std::string_view{"!assert"},
    std::string_view{"!assume"},       std::string_view{"!isdef"},
    std::string_view{"!prob"},         std::string_view{"!analysis"},
    std::string_view{"!forall"}};
// Mirrors the enumerator identifiers one for one, unlike the spellings, which drop prefixes and
// add '!'.
template <>
inline constexpr std::array parser::variant_names<parser::ZoDorovOp> = {std::string_view{"IAdd"},
                                                                        std::string_view{"ISub"},
                                                                        std::string_view{"IMul"},
                                                                        std::string_view{"IDiv"},
                                                                        std::string_view{"IRem"},
                                                                        std::string_view{"ICmp"},
                                                                        std::string_view{"ISht"},
                                                                        std::string_view{"INeg"},
                                                                        std::string_view{"IAnd"},
                                                                        std::string_view{"IOr"},
                                                                        std::string_view{"IXor"},
                                                                        std::string_view{"INot"},
                                                                        std::string_view{"IImplies"},
                                                                        std::string_view{"IEquiv"},
                                                                        std::string_view{"FAdd"},
                                                                        std::string_view{"FSub"},
                                                                        std::string_view{"FMul"},
                                                                        std::string_view{"FDiv"},
                                                                        std::string_view{"FRem"},
                                                                        std::string_view{"FCmp"},
                                                                        std::string_view{"FNeg"},
                                                                        std::string_view{"MLoad"},
                                                                        std::string_view{"MStore"},
                                                                        std::string_view{"MAlloca"},
                                                                        std::string_view{"MGetElementPtr"},
                                                                        std::string_view{"Invoke"},
                                                                        std::string_view{"Phi"},
                                                                        std::string_view{"Select"},
                                                                        std::string_view{"Cast"},
                                                                        std::string_view{"InsertValue"},
                                                                        std::string_view{"ExtractValue"},
                                                                        std::string_view{"MetaAssert"},
                                                                        std::string_view{"MetaAssume"},
                                                                        std::string_view{"MetaIsDef"},
                                                                        std::string_view{"MetaProb"},
                                                                        std::string_view{"MetaAnalysisStat"},
                                                                        std::string_view{"MetaForall"}};
// Both lengths are pinned to 37, the number of opcodes, so an entry added to or dropped from only
// one table fails the build.
static_assert(keyword_spellings<parser::ZoDorovOp>.size() == 37);
static_assert(parser::variant_names<parser::ZoDorovOp>.size() == 37);

// The spellings use underscores where the variant names use capitals: 'acq_rel' for AcqRel and
// 'seq_cst' for SeqCst.
template <>
inline constexpr std::array keyword_spellings<parser::MemoryOrdering> = {
    std::string_view{"unordered"}, std::string_view{"monotonic"}, std::string_view{"acquire"},
    std::string_view{"release"},   std::string_view{"acq_rel"},   std::string_view{"seq_cst"}};
template <>
inline constexpr std::array parser::variant_names<parser::MemoryOrdering> = {
    std::string_view{"Unordered"}, std::string_view{"Monotonic"}, std::string_view{"Acq"},
    std::string_view{"Rel"},       std::string_view{"AcqRel"},    std::string_view{"SeqCst"}};

// The visibility spellings are the variant names in lowercase, position for position.
template <>
inline constexpr std::array keyword_spellings<parser::Visibility> = {
    std::string_view{"default"}, std::string_view{"hidden"}, std::string_view{"protected"}};
template <>
inline constexpr std::array parser::variant_names<parser::Visibility> = {
    std::string_view{"Default"}, std::string_view{"Hidden"}, std::string_view{"Protected"}};

template <>
inline constexpr std::array keyword_spellings<parser::ZvTerminatorOp> = {
    std::string_view{"branch"}, std::string_view{"jump"}, std::string_view{"ret"}, std::string_view{"trap"}};
template <>
inline constexpr std::array parser::variant_names<parser::ZvTerminatorOp> = {
    std::string_view{"Branch"}, std::string_view{"Jump"}, std::string_view{"Ret"}, std::string_view{"Trap"}};

// The named calling conventions; `Numbered` has no fixed spelling.
template <>
inline constexpr std::array keyword_spellings<parser::CallingConvention::Kind> = {
    std::string_view{"cc"},
    std::string_view{"fastcc"},
    std::string_view{"coldcc"},
    std::string_view{"ghccc"},
    std::string_view{"hipecc"},
    std::string_view{"anyregcc"},
    std::string_view{"preservemostcc"},
    std::string_view{"preserveallcc"},
    std::string_view{"preservenonecc"},
    std::string_view{"cxx_fast_tlscc"},
    std::string_view{"tailcc"},
    std::string_view{"swiftcc"},
    std::string_view{"swifttailcc"},
    std::string_view{"cfguard_checkcc"}};
// Fifteen names against fourteen spellings: Numbered is listed here so that variant_name has an
// entry for every kind, including one read from a number.
template <>
inline constexpr std::array parser::variant_names<parser::CallingConvention::Kind> = {
    std::string_view{"C"},
    std::string_view{"FastC"},
    std::string_view{"ColdC"},
    std::string_view{"GhcC"},
    std::string_view{"HipeC"},
    std::string_view{"AnyRegC"},
    std::string_view{"PreserveMostC"},
    std::string_view{"PreserveAllC"},
    std::string_view{"PreserveNoneC"},
    std::string_view{"CxxFastTlsC"},
    std::string_view{"TailC"},
    std::string_view{"SwiftC"},
    std::string_view{"SwiftTailC"},
    std::string_view{"CfguardCheckC"},
    std::string_view{"Numbered"}};

}  // namespace zodorov

inline std::optional<zodorov::parser::CallingConvention> zodorov::parser::CallingConvention::from_str(
    std::string_view text) {
  // Named spellings are tried first; 'cc' appears in the table as the spelling of Kind::C.
  if (auto named = keyword_from_str<Kind>(text)) return CallingConvention{*named, 0};
  // Anything else must be 'cc', an optional '+' and decimal digits. 'cc42' and 'cc+42' both give
  // Numbered 42, while 'cc+' gives nothing.
  if (!text.starts_with("cc")) return std::nullopt;
  std::string_view digits = text.substr(2);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Accumulated in 64 bits and checked after each digit, so the value never goes past 0xFFFFFFFF ×
  // 10 + 9 before being rejected. Leading zeros pass: 'cc007' gives 7.
  std::uint64_t value = 0;
  for (char ch : digits) {
    // Any non-digit, including a second sign or trailing text such as in 'cc1a', rejects the whole
    // text.
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // 'cc4294967295' is the largest text accepted; 'cc4294967296' is rejected here at its last
    // digit.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  // The cast loses no bits, since the loop has kept the value within 32 bits.
  return CallingConvention{Kind::Numbered, static_cast<std::uint32_t>(value)};
}
