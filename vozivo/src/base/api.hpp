// The request records as owned engine values. The binding reads them from Python objects and the
// engine works on these copies alone; nothing in them refers back to the Python objects, except
// what a configuration record's loader chose to keep and the source text that a compile borrows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vozivo/src/utils/opaque.hpp"

namespace vozivo {

struct VersionInfo {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
};

struct ApplicationInfo {
  VersionInfo application_version;
  std::string application_name;
  VersionInfo engine_version;
  std::string engine_name;
};

struct InstanceCreateInfo {
  ApplicationInfo application_info;
  std::vector<std::string> enabled_extensions;  // looked up by exact name, in this order
  std::uint32_t node_id = 0;
  OpaqueList ext;  // configuration records; each extension's factory takes the one it understands
};

/// The kind of a source; assembly text is the only one (number 0).
enum class ModuleSourceType : std::uint32_t { Assembly = 0 };

struct ModuleSourceInfo {
  ModuleSourceType source_type = ModuleSourceType::Assembly;
  std::optional<std::string> filename;  // names the source in records and in the storage
  std::string data;                     // the assembly text
  /// The assembly text in place of `data` when set: bytes that the caller lends without a copy (a
  /// program's text is tens of megabytes) and that `lender` keeps alive and unchanged until the
  /// compile lets go of it.
  std::optional<std::string_view> lent_data = std::nullopt;
  std::shared_ptr<const void> lender = nullptr;

  /// The assembly text, lent or owned.
  std::string_view text() const { return lent_data ? *lent_data : std::string_view(data); }
};

struct ModuleCompileInfo {
  std::vector<ModuleSourceInfo> sources;
};

}  // namespace vozivo
