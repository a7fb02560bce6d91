// The build record: facts about this build of the engine core, fixed when it is compiled and the
// same for the whole process.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vozivo/src/utils/semver.hpp"

namespace vozivo {

struct VersionControlInfo {
  std::string_view commit_id;
  std::string_view commit_short_id;
  bool dirty = false;
  std::optional<std::string_view> branch;  // none on a detached head
};

struct BuildInfo {
  std::string_view package_name;
  Version version;
  std::span<const std::string_view> enabled_features;
  std::span<const std::string_view> available_features;
  std::string_view target_triple;
  std::string_view profile;                           // "release" or "debug"
  std::optional<VersionControlInfo> version_control;  // none when built without git data
};

/// The process-wide build record.
const BuildInfo& retrieve_build_info();

}  // namespace vozivo
