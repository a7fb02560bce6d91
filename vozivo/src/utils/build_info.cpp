/*
 * Builds the process-wide build record once, on the first call. Its sources are macros from the
 * build configuration, the compiler and the generated version-control include. Feature lists come
 * from one table at compile time, and processor features come from predefined macros.
 * Version-control data exists only when a commit id is defined. Lists are exposed as spans over
 * static arrays.
 */
#include "vozivo/src/utils/build_info.hpp"

#include <array>

#include "vozivo/vcs_info.inc"

namespace vozivo {
namespace {

// The compile-time features, in the order they are shown: every one is built in except the
// legacy storage path without compression.
struct Feature {
  std::string_view name;
  bool enabled;
};
constexpr std::array<Feature, 5> kFeatures = {{
    {"default", true},
    {"ext_all", true},
    {"ext_zvlog", true},
    {"legacy_nozstd", false},
    {"pyo3", true},
}};

template <bool only_enabled>
constexpr auto feature_names() {
  // The count is computed first as a constant, because it sizes the returned array. With the table
  // above, enabled-only gives 4 names and all gives 5.
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const auto& feature : kFeatures) n += !only_enabled || feature.enabled;
    return n;
  }();
  std::array<std::string_view, count> names{};
  std::size_t at = 0;
  for (const auto& feature : kFeatures)
    if (!only_enabled || feature.enabled) names[at++] = feature.name;
  return names;
}
constexpr auto kEnabledFeatures = feature_names<true>();
constexpr auto kAvailableFeatures = feature_names<false>();

// The processor features the compiler may assume for this build, as its predefined macros state
// them. The empty name ends the list, so that it is never an empty array.
constexpr std::string_view kProcessorFeatures[] = {
#ifdef __FXSR__
    "fxsr",
#endif
#ifdef __SSE__
    "sse",
#endif
#ifdef __SSE2__
    "sse2",
#endif
#ifdef __SSE3__
    "sse3",
#endif
#ifdef __SSSE3__
    "ssse3",
#endif
#ifdef __SSE4_1__
    "sse4.1",
#endif
#ifdef __SSE4_2__
    "sse4.2",
#endif
#ifdef __POPCNT__
    "popcnt",
#endif
#ifdef __AVX__
    "avx",
#endif
#ifdef __AVX2__
    "avx2",
#endif
#ifdef __FMA__
    "fma",
#endif
#ifdef __BMI__
    "bmi1",
#endif
#ifdef __BMI2__
    "bmi2",
#endif
#ifdef __LZCNT__
    "lzcnt",
#endif
#ifdef __AVX512F__
    "avx512f",
#endif
#ifdef __ARM_NEON
    "neon",
#endif
#ifdef __ARM_FEATURE_CRC32
    "crc",
#endif
#ifdef __ARM_FEATURE_SVE
    "sve",
#endif
    "",
};

// For "x86_64-pc-linux-gnu" this yields "x86_64"; a triple with no dash is returned whole.
constexpr std::string_view until_first_dash(std::string_view triple) {
  return triple.substr(0, triple.find('-'));
}

// An empty macro value counts as not known.
constexpr std::optional<std::string_view> known(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

#ifdef ZV_VCS_COMMIT_ID
// With no tags, the array holds only the trailing "", and the span below then holds no tags.
constexpr std::string_view kTags[] = {ZV_VCS_TAGS ""};
#endif

std::optional<VersionControlInfo> version_control() {
#ifdef ZV_VCS_COMMIT_ID
#ifdef ZV_VCS_BRANCH
  std::optional<std::string_view> branch = ZV_VCS_BRANCH;
#else
  // Without a branch macro, the branch is left absent.
  std::optional<std::string_view> branch;
#endif
  return VersionControlInfo{
      .commit_id = ZV_VCS_COMMIT_ID,
      .commit_short_id = ZV_VCS_COMMIT_SHORT_ID,
      .commit_timestamp = ZV_VCS_COMMIT_TIMESTAMP,
      .dirty = ZV_VCS_DIRTY != 0,
      .branch = branch,
      .tags = std::span(kTags).first(std::size(kTags) - 1),
  };
#else
  return std::nullopt;
#endif
}

}  // namespace

const BuildInfo& retrieve_build_info() {
  // An unoptimised build is a debug build, whatever the configuration is called.
  constexpr std::string_view kLevel = ZV_OPTIMIZATION_LEVEL;
  // A function-local static is initialised once, in a thread-safe way, and every caller gets a
  // reference to the same record.
  static const BuildInfo info{
      .timestamp = ZV_BUILD_TIMESTAMP,
      .profile = kLevel == "0" || kLevel == "g" ? "debug" : "release",
      .optimization_level = kLevel,
      .package =
          PackageInfo{
              .name = "vozivo",
              .version = Version{ZV_VERSION_MAJOR, ZV_VERSION_MINOR, ZV_VERSION_PATCH, {}, {}},
              .authors = {},
              .license = std::nullopt,
              .enabled_features = kEnabledFeatures,
              .available_features = kAvailableFeatures,
              .dependencies = {},
          },
      .target =
          TargetInfo{
              .triple = ZV_TARGET_TRIPLE,
              .family = "unix",
              .operating_system = "linux",
              .architecture = until_first_dash(ZV_TARGET_TRIPLE),
              .pointer_width = sizeof(void*) * 8,
              .endianness = std::endian::native,
              .processor_features = std::span(kProcessorFeatures).first(std::size(kProcessorFeatures) - 1),
          },
      .compiler =
          CompilerInfo{
              .version = ZV_COMPILER_VERSION,
              .commit_id = std::nullopt,
              .commit_date = std::nullopt,
              .release_channel = std::nullopt,
              .host_triple = known(ZV_HOST_TRIPLE),
          },
      .version_control = version_control(),
  };
  return info;
}

}  // namespace vozivo
