// Engine instances and their loaded modules.
//
// An `InstanceContext` is one running engine: the modules loaded into it, the extensions enabled for
// it, its log sink and the type registry its modules share. It is created by `create_instance` and
// shared by reference count; its only strong owner is the Python `Instance` object, while
// extensions, module contexts and Python `Module` handles hold weak references, so nothing inside
// the engine keeps an instance alive. When the last strong reference goes, the instance tears
// itself down: a Trace record, then its extensions from the highest UUID down, then its fields.
//
// Every diagnostic of the engine core is a log record delivered synchronously to the instance's
// sink while the sink lock is held shared. A log callable may call back into the engine on the same
// thread, so the lock is re-entrant for readers (zodorov/src/utils/rwlock.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "vozivo/src/base/api.hpp"
#include "vozivo/src/ext/log.hpp"
#include "vozivo/src/ext/plugin.hpp"
#include "vozivo/src/theorems/theorem.hpp"
#include "vozivo/src/utils/error.hpp"
#include "vozivo/src/utils/semver.hpp"
#include "vozivo/src/utils/sharded_map.hpp"
#include "vozivo/src/utils/slot_map.hpp"
#include "zodorov/src/attached.hpp"
#include "zodorov/src/modules/analysis.hpp"
#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/rwlock.hpp"

namespace vozivo {

class InstanceContext;

/// The key of a loaded module in its instance's module table.
struct ModuleKey {
  std::uint32_t index = 0;
  std::uint32_t version = 0;

  /// The key that names no module.
  static constexpr ModuleKey null() { return ModuleKey{0xFFFFFFFF, 1}; }
  constexpr bool is_null() const { return index == null().index; }
  friend constexpr bool operator==(ModuleKey, ModuleKey) = default;
};

/// Per-function state of a loaded module.
struct FunctionContext {
  std::shared_ptr<const zodorov::Function> function;  // the same object as in the module
  zodorov::FunctionAnalysis analysis;
  zodorov::AttachedFunctions attached;
};

/// One loaded module of an instance.
struct ModuleContext {
  ModuleKey key = ModuleKey::null();  // set on insertion into the module table
  zodorov::Uuid uuid;
  std::weak_ptr<InstanceContext> instance;
  zodorov::Module module;
  ShardedMap<zodorov::Uuid, FunctionContext> functions;
  TheoremLibrary theorems;
};

/// Receives every record of an instance; the record is the sink's to keep or drop.
using LogSink = void (*)(const InstanceContext& instance, LogMessageEXT record);

/// The sink of every instance until an extension installs its own: drops the record.
void default_log_sink(const InstanceContext& instance, LogMessageEXT record);

/// The source path from the engine core's directory on (vozivo/src/base/mod.cpp). The build cuts
/// the checkout's prefix where the compiler expands file names, but a compiler launcher such as
/// ccache may hand the compiler a path relative to the build directory instead.
constexpr std::string_view engine_source_path(std::string_view path) {
  std::size_t at = path.rfind("vozivo/src/");
  return at == std::string_view::npos ? path : path.substr(at);
}

/// A log message's format string together with the place of the statement that writes the record.
template <class... Args>
struct LogFormat {
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view>
  consteval LogFormat(const Text& text, std::source_location where = std::source_location::current())
      : text(text), file(engine_source_path(where.file_name())), line(where.line()) {}

  fmt::format_string<Args...> text;
  std::string_view file;
  std::uint32_t line;
};

class InstanceContext {
 public:
  /// Creates the extensions that `info` names, attaches and initialises them, and announces the
  /// new instance in five records. A failure tears down what was created so far.
  [[nodiscard]] static std::expected<std::shared_ptr<InstanceContext>, ZvError> create(
      InstanceCreateInfo info);

  /// Verifies the module, type-checks its functions against the instance's registry (which may gain
  /// types either way), analyses them and inserts the module into the module table. The module's
  /// types must already be those of the instance's registry.
  [[nodiscard]] static std::expected<ModuleKey, ZvError> add_module(
      const std::shared_ptr<InstanceContext>& instance, zodorov::Module module);

  InstanceContext(const InstanceContext&) = delete;
  InstanceContext& operator=(const InstanceContext&) = delete;
  /// The teardown: a Trace record, the extensions from the highest UUID down, then the fields in
  /// their declared order.
  ~InstanceContext();

  /// Delivers one record to the sink. Nothing is filtered here: filtering is the sink's business.
  void log(LogLevelEXT level, std::string message, std::string_view module, std::string_view file,
           std::uint32_t line) const;
  /// Formats the message and delivers it, with the file and line of the calling statement.
  template <class... Args>
  void logf(LogLevelEXT level, std::string_view module, LogFormat<std::type_identity_t<Args>...> format,
            Args&&... args) const {
    log(level, fmt::format(format.text, std::forward<Args>(args)...), module, format.file, format.line);
  }

  /// Replaces the sink (extensions do, while they initialise).
  void set_log_sink(LogSink sink);

  const Version& core_version() const { return core_version_; }
  zodorov::TypeRegistry& type_registry() { return type_registry_; }
  const zodorov::TypeRegistry& type_registry() const { return type_registry_; }
  /// The instance's extensions by UUID, in ascending UUID order; fixed once the instance is created.
  const std::map<zodorov::Uuid, std::unique_ptr<DynPluginEXT>>& plugins() const { return plugins_; }
  std::uint32_t node_id() const { return node_id_; }

 private:
  friend class WeakInstance;
  friend struct InstanceTesting;
  InstanceContext(const Version& core_version, InstanceCreateInfo& info);

  struct ModuleTable {
    zodorov::ReentrantUpgradeLock lock;
    SlotMap<ModuleKey, std::shared_ptr<ModuleContext>> table;
  };
  struct SinkSlot {
    mutable zodorov::ReentrantUpgradeLock lock;
    LogSink sink = default_log_sink;
  };

  Version core_version_;
  std::string application_name_;
  Version application_version_;
  Version engine_version_;
  std::string engine_name_;
  ModuleTable modules_;
  std::map<zodorov::Uuid, std::unique_ptr<DynPluginEXT>> plugins_;
  SinkSlot log_sink_;
  zodorov::TypeRegistry type_registry_;
  std::uint32_t node_id_;
  std::atomic<std::uint16_t> uuid_context_;  // clock sequence of module UUIDs
  std::array<std::uint8_t, 6> node_bytes_;   // node of module UUIDs
  // Set once every extension is attached; until then the extensions' references find no instance.
  std::atomic<bool> live_ = false;
};

/// The engine's entry for creating an instance.
[[nodiscard]] std::expected<std::shared_ptr<InstanceContext>, ZvError> create_instance(
    InstanceCreateInfo info);

/// How records name a function: its name, or "@" and its UUID.
std::string function_display_name(const zodorov::Function& function);
/// The module's functions, in UUID order (the order of their type checks and records).
std::vector<const zodorov::Function*> function_list(const zodorov::Module& module);
/// The display names of a module's functions, in UUID order.
std::vector<std::string> function_display_names(const zodorov::Module& module);

fmt::appender write_text(fmt::appender out, ModuleKey key);  // ModuleKey(1v1), ModuleKey(null)

}  // namespace vozivo

template <>
struct fmt::formatter<vozivo::ModuleKey> : zodorov::TextFormatter<vozivo::ModuleKey> {};
