// The build record: facts about this build of the engine core, fixed when it is compiled and the
// same for the whole process. Each field comes from the build itself (CMake's configuration, the
// compiler's predefined macros, the version-control state of the checkout); a fact the build does
// not know is absent rather than made up.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vozivo/src/utils/semver.hpp"

namespace vozivo {

struct PackageInfo {
  std::string_view name;
  Version version;
  std::span<const std::string_view> authors;
  std::optional<std::string_view> license;
  std::span<const std::string_view> enabled_features;
  std::span<const std::string_view> available_features;
  std::span<const std::string_view> dependencies;
};

struct TargetInfo {
  std::string_view triple;
  std::string_view family;            // "unix"
  std::string_view operating_system;  // "linux"
  std::string_view architecture;      // "x86_64", "aarch64", ...
  std::uint32_t pointer_width = 0;    // in bits
  std::endian endianness = std::endian::native;
  std::span<const std::string_view> processor_features;  // those the compiler may assume
};

struct CompilerInfo {
  std::string_view version;  // "GNU 12.2.0"
  std::optional<std::string_view> commit_id;
  std::optional<std::string_view> commit_date;
  std::optional<std::string_view> release_channel;
  std::optional<std::string_view> host_triple;  // absent when cross-compiling
};

struct VersionControlInfo {
  std::string_view commit_id;
  std::string_view commit_short_id;
  std::string_view commit_timestamp;  // ISO 8601, with the committer's offset
  bool dirty = false;
  std::optional<std::string_view> branch;  // none on a detached head
  std::span<const std::string_view> tags;  // those pointing at the commit
};

struct BuildInfo {
  std::string_view timestamp;           // UTC, ISO 8601: when the build was configured
  std::string_view profile;             // "release", or "debug" for an unoptimised build
  std::string_view optimization_level;  // the compiler's -O level: "0" to "3", "s", "z" or "g"
  PackageInfo package;
  TargetInfo target;
  CompilerInfo compiler;
  std::optional<VersionControlInfo> version_control;  // none when built without git data
};

/// The process-wide build record.
const BuildInfo& retrieve_build_info();

}  // namespace vozivo
