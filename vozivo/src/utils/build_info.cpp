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

std::optional<VersionControlInfo> version_control() {
#ifdef ZV_VCS_COMMIT_ID
#ifdef ZV_VCS_BRANCH
  std::optional<std::string_view> branch = ZV_VCS_BRANCH;
#else
  std::optional<std::string_view> branch;
#endif
  return VersionControlInfo{ZV_VCS_COMMIT_ID, ZV_VCS_COMMIT_SHORT_ID, ZV_VCS_DIRTY != 0, branch};
#else
  return std::nullopt;
#endif
}

}  // namespace

const BuildInfo& retrieve_build_info() {
  static const BuildInfo info{
      .package_name = "vozivo",
      .version = Version{ZV_VERSION_MAJOR, ZV_VERSION_MINOR, ZV_VERSION_PATCH, {}, {}},
      .enabled_features = kEnabledFeatures,
      .available_features = kAvailableFeatures,
      .target_triple = ZV_TARGET_TRIPLE,
      .profile = ZV_BUILD_PROFILE,
      .version_control = version_control(),
  };
  return info;
}

}  // namespace vozivo
