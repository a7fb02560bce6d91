// Semantic Versioning 2.0.0 versions and version requirements.
//
// Compiled module storage carries a requirement that the loading engine's own version must meet. The
// writer only ever produces one exact comparator, but the reader accepts the whole requirement
// syntax, so storage written by a different tool (or edited by hand) is judged by the usual rules:
//
//   requirement := comparator ("," comparator)*
//   comparator  := op? partial          op := "=" | ">" | ">=" | "<" | "<=" | "~" | "^"
//   partial     := major ("." minor ("." patch ("-" pre)? ("+" build)?)?)?
//
// Minor and patch may be missing or wildcards ("*", "x", "X"); a comparator without an operator means
// "^", or, when it holds a wildcard, matches exactly the components it names. Blanks are allowed
// around operators and commas. Requirements come from untrusted bytes: parsing is one linear pass.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zodorov/src/utils/text.hpp"

namespace vozivo {

/// A version: MAJOR.MINOR.PATCH, an optional pre-release and optional build metadata (both kept as
/// their dot-separated text, validated).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  [[nodiscard]] static std::expected<Version, std::string> parse(std::string_view text);

  friend bool operator==(const Version&, const Version&) = default;
  /// Precedence: build metadata is ignored, a pre-release sorts below its release.
  friend std::strong_ordering compare_precedence(const Version& a, const Version& b);
};

/// How a comparator relates a version to its partial version.
enum class Op : std::uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

/// One comparator: an operator and a partial version (`major` is missing only for the bare "*").
struct Comparator {
  Op op = Op::Caret;
  std::optional<std::uint64_t> major;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::string pre;

  bool matches(const Version& version) const;
  friend bool operator==(const Comparator&, const Comparator&) = default;
};

/// Comparators that must all match.
struct VersionReq {
  std::vector<Comparator> comparators;

  [[nodiscard]] static std::expected<VersionReq, std::string> parse(std::string_view text);
  /// The one-comparator requirement "=MAJOR.MINOR.PATCH[-PRE]" (build metadata is not compared).
  static VersionReq exact(const Version& version);

  /// Every comparator matches; a pre-release version also needs a comparator of the same
  /// MAJOR.MINOR.PATCH that names a pre-release, so requirements never pull in pre-releases by accident.
  bool matches(const Version& version) const;
  friend bool operator==(const VersionReq&, const VersionReq&) = default;
};

}  // namespace vozivo

namespace vozivo {
fmt::appender write_text(fmt::appender out, const Version& value);     // 1.2.3-rc.1+build.5
fmt::appender write_text(fmt::appender out, const Comparator& value);  // >=1.2, 1.*, ^0.1.2
fmt::appender write_text(fmt::appender out, const VersionReq& value);  // comparators joined by ", "
}  // namespace vozivo
template <>
struct fmt::formatter<vozivo::Version> : zodorov::TextFormatter<vozivo::Version> {};
template <>
struct fmt::formatter<vozivo::Comparator> : zodorov::TextFormatter<vozivo::Comparator> {};
template <>
struct fmt::formatter<vozivo::VersionReq> : zodorov::TextFormatter<vozivo::VersionReq> {};
