#include "vozivo/src/base/mod.hpp"

#include <algorithm>
#include <iterator>

#include "vozivo/src/utils/build_info.hpp"
#include "zodorov/src/types/checker.hpp"
#include "zodorov/src/utils/debug.hpp"
#include "zodorov/src/utils/in_order.hpp"

namespace vozivo {
namespace {

constexpr std::string_view kModule = "vozivo::base";

Version version_of(const VersionInfo& info) { return Version{info.major, info.minor, info.patch, {}, {}}; }

const PluginRecord* find_plugin_record(std::string_view name) {
  for (const auto& record : PluginRegistry::records())
    if (record.name == name) return &record;
  return nullptr;
}

std::array<std::uint8_t, 6> node_bytes_of(std::uint32_t node_id) {
  return {static_cast<std::uint8_t>(node_id),
          static_cast<std::uint8_t>(node_id >> 8),
          static_cast<std::uint8_t>(node_id >> 16),
          static_cast<std::uint8_t>(node_id >> 24),
          0,
          0};
}

std::uint16_t random_clock_sequence() {
  std::uint16_t value = 0;
  zodorov::fill_random(&value, sizeof value);
  return value;
}

}  // namespace

void default_log_sink(const InstanceContext&, LogMessageEXT) {}

std::shared_ptr<InstanceContext> WeakInstance::upgrade() const {
  std::shared_ptr<InstanceContext> instance = instance_.lock();
  if (instance && !instance->live_.load(std::memory_order_acquire)) return nullptr;
  return instance;
}

InstanceContext::InstanceContext(const Version& core_version, InstanceCreateInfo& info)
    : core_version_(core_version),
      application_name_(std::move(info.application_info.application_name)),
      application_version_(version_of(info.application_info.application_version)),
      engine_version_(version_of(info.application_info.engine_version)),
      engine_name_(std::move(info.application_info.engine_name)),
      type_registry_(0, node_bytes_of(info.node_id)),
      node_id_(info.node_id),
      uuid_context_(random_clock_sequence()),
      node_bytes_(node_bytes_of(info.node_id)) {}

std::expected<std::shared_ptr<InstanceContext>, ZvError> InstanceContext::create(InstanceCreateInfo info) {
  const BuildInfo& build = retrieve_build_info();
  // Shared from the start so that every way out below, failures included, ends in the teardown.
  std::shared_ptr<InstanceContext> instance(new InstanceContext(build.package.version, info));

  for (const std::string& name : info.enabled_extensions) {
    const PluginRecord* record = find_plugin_record(name);
    if (record == nullptr) return std::unexpected(ZvError::PluginNotFound{name});
    auto plugin = record->factory(info.ext);
    if (!plugin) return std::unexpected(std::move(plugin).error());
    // The same name listed twice: the later extension takes the place of the earlier one, which
    // was neither attached nor initialised and so has nothing to tear down.
    zodorov::Uuid uuid = (*plugin)->uuid();
    instance->plugins_.insert_or_assign(uuid, std::move(*plugin));
  }
  // Shared above only so that failures end in the teardown: the instance becomes live once every
  // extension holds its reference, and an extension that upgrades its reference in `attach_to`
  // finds nothing.
  for (auto& [uuid, plugin] : instance->plugins_) plugin->attach_to(WeakInstance(instance));
  instance->live_.store(true, std::memory_order_release);
  for (auto& [uuid, plugin] : instance->plugins_) {
    if (auto done = plugin->initialize(); !done) return std::unexpected(std::move(done).error());
  }

  instance->logf(LogLevelEXT::Trace, kModule, "Instance created successfully at {}",
                 fmt::ptr(instance.get()));
  instance->logf(LogLevelEXT::Info, kModule, "Application '{}' v{} using engine '{}' v{} (node ID: {})",
                 instance->application_name_, instance->application_version_, instance->engine_name_,
                 instance->engine_version_, instance->node_id_);
  instance->logf(LogLevelEXT::Info, kModule, "Loaded {} extensions: {}", instance->plugins_.size(),
                 zodorov::debug_list(info.enabled_extensions));
  instance->logf(LogLevelEXT::Info, kModule, "vozivo version: v{} (features: {}) -- {} {}",
                 build.package.version, zodorov::debug_list(build.package.enabled_features),
                 build.target.triple, build.profile);
  const auto& vcs = build.version_control;
  instance->logf(LogLevelEXT::Info, kModule, "built from commit {}..{} on branch '{}'",
                 vcs ? vcs->commit_short_id : "00000000", vcs && vcs->dirty ? " (dirty)" : "",
                 vcs && vcs->branch ? *vcs->branch : "<unnamed>");
  // What is left of the request (configuration records no factory took) goes with `info`.
  return instance;
}

InstanceContext::~InstanceContext() {
  // A destructor has no caller to report to: a sink that throws loses the record, not the process.
  try {
    logf(LogLevelEXT::Trace, kModule, "Tearing down InstanceContext at {}", fmt::ptr(this));
  } catch (...) {
  }
  while (!plugins_.empty()) {
    auto last = std::prev(plugins_.end());
    std::unique_ptr<DynPluginEXT> plugin = std::move(last->second);
    plugins_.erase(last);
    plugin->teardown();
  }
  // The fields go in their declared order (C++ alone would release them in reverse): names and
  // versions, the module table, the extension map, and the type registry last, with the members.
  core_version_ = {};
  application_name_ = {};
  application_version_ = {};
  engine_version_ = {};
  engine_name_ = {};
  modules_.table = {};
  plugins_.clear();
}

void InstanceContext::log(LogLevelEXT level, std::string message, std::string_view module,
                          std::string_view file, std::uint32_t line) const {
  LogMessageEXT record{
      .level = level,
      .timepoint = LocalDateTime::now(),
      .message = std::move(message),
      .module = std::string(module),
      .file = std::string(file),
      .line = line,
      // The engine starts and names no threads, so it knows no name for the caller's thread.
      .thread_name = std::nullopt,
  };
  zodorov::SharedHold hold(log_sink_.lock);
  log_sink_.sink(*this, std::move(record));
}

void InstanceContext::set_log_sink(LogSink sink) {
  zodorov::UpgradeHold hold(log_sink_.lock);
  hold.upgrade();
  log_sink_.sink = sink;
}

std::expected<ModuleKey, ZvError> InstanceContext::add_module(
    const std::shared_ptr<InstanceContext>& instance, zodorov::Module module) {
  instance->logf(LogLevelEXT::Trace, kModule, "Verifying module before adding to instance");
  if (auto verified = module.verify(); !verified) return std::unexpected(std::move(verified).error());
  const auto functions = function_list(module);
  auto checked = zodorov::type_check_in_order(
      instance->type_registry_, functions,
      [&](std::size_t i) {
        instance->logf(LogLevelEXT::Trace, kModule, "Type checking function '{}'",
                       function_display_name(*functions[i]));
      },
      zodorov::pass_threads());
  if (!checked) {
    instance->logf(LogLevelEXT::Error, kModule, "Type check failed for function '{}': {}",
                   function_display_name(*functions[checked.error().index]), checked.error().error);
    return std::unexpected(std::move(checked.error().error));
  }

  auto context = std::make_shared<ModuleContext>();
  context->instance = instance;
  context->uuid = zodorov::Uuid::v6(zodorov::Uuid::v6_timestamp_now(), instance->uuid_context_.fetch_add(1),
                                    instance->node_bytes_);
  // The analyses are independent of one another and of the log: made on threads, kept in order.
  std::vector<std::optional<zodorov::FunctionAnalysis>> analyses(module.functions.size());
  std::vector<const std::shared_ptr<zodorov::Function>*> holders;
  holders.reserve(module.functions.size());
  for (const auto& [uuid, function] : module.functions) holders.push_back(&function);
  zodorov::first_stop_in_order(holders.size(), zodorov::pass_threads(module), 8, [&](std::size_t i) {
    analyses[i] = zodorov::Function::analyze(*holders[i]);
    return true;
  });
  std::size_t next = 0;
  for (const auto& [uuid, function] : module.functions)
    context->functions.emplace(uuid, function, std::move(*analyses[next++]));
  instance->logf(LogLevelEXT::Info, kModule, "Module with UUID {} added to instance. Contains functions: {}",
                 context->uuid, zodorov::debug_list(function_display_names(module)));
  context->module = std::move(module);

  ModuleTable& modules = instance->modules_;
  zodorov::UpgradeHold hold(modules.lock);
  hold.upgrade();
  // The record is delivered while the table is held exclusively. A sink that loads a module into
  // this instance from here would wait for itself; the lock refuses that with an internal error.
  auto key = modules.table.try_insert_with_key([&](ModuleKey key) {
    context->key = key;
    instance->logf(LogLevelEXT::Trace, kModule, "ModuleContext inserted into InstanceContext with key {}",
                   key);
    return std::move(context);
  });
  if (!key) return std::unexpected(ZvError::Unknown{"The module table of the instance is full"});
  return *key;
}

std::expected<std::shared_ptr<InstanceContext>, ZvError> create_instance(InstanceCreateInfo info) {
  return InstanceContext::create(std::move(info));
}

std::string function_display_name(const zodorov::Function& function) {
  return function.name ? *function.name : "@" + function.uuid.to_string();
}

std::vector<const zodorov::Function*> function_list(const zodorov::Module& module) {
  std::vector<const zodorov::Function*> functions;
  functions.reserve(module.functions.size());
  for (const auto& [uuid, function] : module.functions) functions.push_back(function.get());
  return functions;
}

std::vector<std::string> function_display_names(const zodorov::Module& module) {
  std::vector<std::string> names;
  names.reserve(module.functions.size());
  for (const auto& [uuid, function] : module.functions) names.push_back(function_display_name(*function));
  return names;
}

fmt::appender write_text(fmt::appender out, ModuleKey key) {
  if (key.is_null()) return fmt::format_to(out, "ModuleKey(null)");
  return fmt::format_to(out, "ModuleKey({}v{})", key.index, key.version);
}

}  // namespace vozivo
