/*
 * Checks that the process-wide build description matches how this test itself was compiled. It
 * checks the optimisation level and profile against the predefined optimisation macros, the
 * timestamp's shape, the package's name, version and feature count, and the target triple and
 * pointer width. The commit fields are checked only when version-control data is present.
 */
#include "vozivo/src/utils/build_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

namespace vozivo {
namespace {

TEST(BuildInfo, DescribesTheBuildThatCompiledIt) {
  const BuildInfo& build = retrieve_build_info();
  // Comparing addresses checks that every call hands back one shared instance rather than a new
  // object.
  EXPECT_EQ(&build, &retrieve_build_info());

  // The level and profile follow what the compiler was really asked for (this test is compiled
  // with the same flags as the library).
#if defined(__OPTIMIZE_SIZE__)
  EXPECT_TRUE(build.optimization_level == "s" || build.optimization_level == "z") << build.optimization_level;
  // __OPTIMIZE_SIZE__ is tested first because size optimisation also defines __OPTIMIZE__.
  EXPECT_EQ(build.profile, "release");
#elif defined(__OPTIMIZE__)
  EXPECT_TRUE(build.optimization_level == "1" || build.optimization_level == "2" ||
              build.optimization_level == "3")
      << build.optimization_level;
  EXPECT_EQ(build.profile, "release");
#else
  // With neither macro defined, only -O0 or -Og fits, and the profile must be "debug".
  EXPECT_TRUE(build.optimization_level == "0" || build.optimization_level == "g") << build.optimization_level;
  EXPECT_EQ(build.profile, "debug");
#endif
  EXPECT_TRUE(
      std::regex_match(std::string(build.timestamp), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << build.timestamp;

  EXPECT_EQ(build.package.name, "vozivo");
  EXPECT_EQ(build.package.version, (Version{0, 1, 2, {}, {}}));
  EXPECT_TRUE(build.package.authors.empty() && build.package.dependencies.empty() && !build.package.license);
  EXPECT_EQ(build.package.available_features.size(), 5u);

  EXPECT_TRUE(build.target.triple.starts_with(std::string(build.target.architecture) + "-"));
#if defined(__x86_64__)
  EXPECT_EQ(build.target.architecture, "x86_64");
  // Every x86-64 processor has SSE2, and the compiler assumes it.
  EXPECT_NE(std::ranges::find(build.target.processor_features, "sse2"),
            build.target.processor_features.end());
#endif
  // The width is in bits, so 8-byte pointers give 64.
  EXPECT_EQ(build.target.pointer_width, sizeof(void*) * 8);
  // The host triple equals the target triple, so the test assumes a native build.
  EXPECT_EQ(build.compiler.host_triple, build.target.triple);
  EXPECT_FALSE(build.compiler.version.empty());

  if (const auto& vcs = build.version_control) {
    // A full commit id has 40 characters, and the short id must be a prefix of it.
    EXPECT_EQ(vcs->commit_id.size(), 40u);
    EXPECT_TRUE(vcs->commit_id.starts_with(vcs->commit_short_id));
    EXPECT_TRUE(std::regex_match(std::string(vcs->commit_timestamp), std::regex(R"(\d{4}-\d\d-\d\dT.+)")))
        << vcs->commit_timestamp;
  }
}

}  // namespace
}  // namespace vozivo
