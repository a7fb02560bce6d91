/*
 * Tests for version parsing, precedence ordering, requirement matching and the printed forms of
 * versions and requirements. Most tests are tables of input text and expected result walked by one
 * loop, and each check streams the input into its failure message so a failing row names itself.
 * Error tests compare the parser's exact message text, so any change to that wording must be made
 * here as well.
 */
#include "vozivo/src/utils/semver.hpp"

#include <gtest/gtest.h>

namespace vozivo {
namespace {

// Turns a parse failure into an exception carrying the parser's message, so tables of well-formed
// versions stay short; a row that fails to parse fails its test instead of yielding a default
// version.
Version version(std::string_view text) {
  auto parsed = Version::parse(text);
  if (!parsed) throw std::logic_error(parsed.error());
  return *parsed;
}

TEST(Version, ParsesAndPrintsEveryPart) {
  // One string covers every part: a pre-release identifier holding a hyphen ("x-y") and build
  // metadata with a leading zero, which the pre-release rules would reject.
  Version v = version("1.22.333-rc.1.x-y+build.007");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre, "rc.1.x-y");
  EXPECT_EQ(v.build, "build.007");  // leading zeros are fine in build metadata
  EXPECT_EQ(fmt::format("{}", v), "1.22.333-rc.1.x-y+build.007");
  // 18446744073709551615 is the largest 64-bit value, so it must print back unchanged; the
  // rejection table below tries one more.
  EXPECT_EQ(fmt::format("{}", version("18446744073709551615.0.0")), "18446744073709551615.0.0");
}

TEST(Version, RejectsMalformedTextWithTheReason) {
  // "1" and "1.2" fail here because a version needs all three numbers, while a requirement accepts
  // a partial version. "1.2.3é" expects the whole accented character quoted in the message, not a
  // lone byte of it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of input while parsing major version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "unexpected end of input while parsing pre-release identifier"},
      {"1.2.3-a..b", "unexpected character \".\" while parsing pre-release identifier"},
      {"1.2.3+", "unexpected end of input while parsing build metadata"},
      {"1.2.3 ", "unexpected character \" \" while parsing the end of the version"},
      {"1.2.x", "unexpected character \"x\" while parsing patch version number"},
      {"1.2.3é", "unexpected character \"é\" while parsing the end of the version"},
      {"18446744073709551616.0.0", "major version number does not fit in 64 bits"},
  };
  for (auto [text, message] : cases) {
    auto parsed = Version::parse(text);
    // ASSERT rather than EXPECT, so the loop stops before reading error() from a result that holds
    // a version.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(Version, PrecedenceFollowsSemanticVersioning) {
  // Each version has lower precedence than the next (the ordering example of the standard).
  const char* ordered[] = {"1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-alpha.beta",
                           "1.0.0-beta",
                           "1.0.0-beta.2",
                           "1.0.0-beta.11",
                           "1.0.0-rc.1",
                           "1.0.0",
                           "1.0.1-1",
                           "1.0.1-99999999999999999999999",
                           "1.0.1-a",
                           "2.0.0",
                           "2.1.0",
                           "10.0.0"};
  // Only neighbours are compared; the chain covers, among others, a numeric identifier wider than
  // 64 bits still sorting below the alphanumeric "a".
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_TRUE(compare_precedence(version(ordered[i]), version(ordered[i + 1])) < 0)
        << ordered[i] << " < " << ordered[i + 1];
  // Build metadata does not affect precedence, although the defaulted == would tell these two
  // versions apart.
  EXPECT_TRUE(compare_precedence(version("1.0.0+a"), version("1.0.0+b")) == 0);
}

struct MatchCase {
  const char* requirement;
  const char* version;
  bool matches;
};

TEST(VersionReq, MatchesByOperator) {
  // A missing component stands for the whole range it leaves open: ">1.2" excludes every 1.2.x, so
  // 1.2.9 fails and 1.3.0 passes. For "^0.0" no component is non-zero, so only 0.0.x matches.
  // ">=1.2.3-alpha" rejects 1.2.4-beta because no comparator names 1.2.4 with a pre-release, yet
  // it accepts the release 1.3.0.
  const MatchCase cases[] = {
      // exact, also with missing components
      {"=0.1.2", "0.1.2", true},
      {"=0.1.2", "0.1.3", false},
      {"=0.1.2", "0.1.2-rc", false},
      {"=0.1.2-rc", "0.1.2-rc", true},
      {"=0.1.2", "0.1.2+meta", true},
      {"=1.2", "1.2.9", true},
      {"=1", "1.9.9", true},
      {"=1", "2.0.0", false},
      // greater and less, missing components standing for the whole range they name
      {">1.2.3", "1.2.4", true},
      {">1.2.3", "1.2.3", false},
      {">1.2", "1.2.9", false},
      {">1.2", "1.3.0", true},
      {">1", "1.9.0", false},
      {">1", "2.0.0", true},
      {">=0.1.0", "0.1.2", true},
      {">=1.2", "1.2.0", true},
      {">=1", "0.9.9", false},
      {"<1.2.3", "1.2.2", true},
      {"<1.2.3", "1.2.3", false},
      {"<1.2", "1.1.9", true},
      {"<1.2", "1.2.0", false},
      {"<=1.2.3", "1.2.3", true},
      {"<=1.2", "1.2.9", true},
      {"<=1", "1.9.9", true},
      {"<=1", "2.0.0", false},
      // tilde: patch updates only (minor updates when the minor is missing)
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1.2.3", "1.2.2", false},
      {"~1.2", "1.2.0", true},
      {"~1", "1.9.0", true},
      {"~1", "2.0.0", false},
      // caret and the bare form: the leftmost non-zero component stays fixed
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "1.2.2", false},
      {"^1.2.3", "2.0.0", false},
      {"^0.1.2", "0.1.9", true},
      {"^0.1.2", "0.2.0", false},
      {"^0.1.2", "0.1.1", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.7", true},
      {"^0.0", "0.1.0", false},
      {"^0.2", "0.2.5", true},
      {"^1.2", "1.9.0", true},
      {"^1.2", "1.1.0", false},
      {"^0", "0.9.0", true},
      {"1.2.3", "1.4.0", true},
      {"0.1.2", "0.2.0", false},
      // wildcards
      {"*", "7.7.7", true},
      {"1.*", "1.5.0", true},
      {"1.*", "2.0.0", false},
      {"1.2.x", "1.2.9", true},
      {"1.2.X", "1.3.0", false},
      {"1.*.*", "1.0.0", true},
      {"=1.*", "1.4.0", true},
      {">=1.*", "1.0.0", true},
      // comparator lists: all must hold
      {">=1.2, <1.5", "1.4.9", true},
      {">=1.2, <1.5", "1.5.0", false},
      {">= 1.2 ,< 1.5", "1.2.0", true},
      // pre-releases only through a comparator of the same major.minor.patch that names one
      {">=1.0.0", "1.1.0-rc.1", false},
      {"*", "1.0.0-rc", false},
      {">=1.2.3-alpha", "1.2.3-beta", true},
      {">=1.2.3-alpha", "1.2.4-beta", false},
      {">=1.2.3-alpha, <2", "1.3.0", true},
      {"^0.0.3-alpha", "0.0.3-beta", true},
      {"~1.2.3-beta.2", "1.2.3-beta.11", true},
      {"<1.2.3-rc", "1.2.3-beta", true},
      {"<1.2.3", "1.2.3-beta", false},
  };
  for (const auto& c : cases) {
    auto requirement = VersionReq::parse(c.requirement);
    // Dereferencing below needs a parsed requirement, so a parse failure stops the test and prints
    // the parser's message.
    ASSERT_TRUE(requirement) << c.requirement << ": " << requirement.error();
    EXPECT_EQ(requirement->matches(version(c.version)), c.matches) << c.requirement << " vs " << c.version;
  }
}

TEST(VersionReq, PrintsItsCanonicalForm) {
  // The printed form is canonical: a bare comparator prints as "^", "x" as "*", trailing wildcards
  // collapse ("=1.*.*" prints "1.*"), a wildcard after ">=" prints as the plain number, blanks are
  // normalised and build metadata is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"=0.1.2", "=0.1.2"},
      {"1.2.3", "^1.2.3"},
      {" >=1.2 , <2 ", ">=1.2, <2"},
      {"~1", "~1"},
      {"1.x", "1.*"},
      {"1.2.*", "1.2.*"},
      {"*", "*"},
      {"=1.*.*", "1.*"},
      {">=1.*", ">=1"},
      {"=1.2.3-rc.1+b", "=1.2.3-rc.1"},
  };
  for (auto [text, printed] : cases) {
    auto requirement = VersionReq::parse(text);
    ASSERT_TRUE(requirement) << text;
    EXPECT_EQ(fmt::format("{}", *requirement), printed) << text;
  }
}

// exact() keeps the pre-release but not the build, so "+other" still matches while a release or
// another pre-release does not.
TEST(VersionReq, ExactRequirementOfAVersion) {
  EXPECT_EQ(fmt::format("{}", VersionReq::exact(version("0.1.2+build"))), "=0.1.2");
  VersionReq pre = VersionReq::exact(version("0.1.2-rc.1"));
  EXPECT_EQ(fmt::format("{}", pre), "=0.1.2-rc.1");
  EXPECT_TRUE(pre.matches(version("0.1.2-rc.1+other")));
  EXPECT_FALSE(pre.matches(version("0.1.2")));
  EXPECT_FALSE(pre.matches(version("0.1.2-rc.2")));
}

TEST(VersionReq, RejectsMalformedTextWithTheReason) {
  // "1.2-rc" fails at the comma stage because a pre-release may only follow a full patch number;
  // ">*" fails because an operator other than "=" cannot take a wildcard major.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of input while parsing major version number"},
      {"=", "unexpected end of input while parsing major version number"},
      {">=1.2,", "unexpected end of input while parsing major version number"},
      {",1", "unexpected character \",\" while parsing major version number"},
      {"1.2 3", "unexpected character \"3\" while parsing a comma between comparators"},
      {"=>1", "unexpected character \">\" while parsing major version number"},
      {"1.*.3",
       "unexpected character \"3\" while parsing wildcard version (only wildcards may follow a wildcard)"},
      {"1.2-rc", "unexpected character \"-\" while parsing a comma between comparators"},
      {">*", "wildcard major version after operator \">\""},
      {"1.02", "invalid leading zero in minor version number"},
      {"^1.2.3-", "unexpected end of input while parsing pre-release identifier"},
  };
  for (auto [text, message] : cases) {
    auto parsed = VersionReq::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

}  // namespace
}  // namespace vozivo
