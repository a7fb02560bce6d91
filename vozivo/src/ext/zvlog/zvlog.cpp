/*
 * Registers the logger extension at load time and implements it. The factory copies the level and
 * callback from an optional configuration record. Initialisation installs a static sink in the
 * instance, and for each record that sink finds the logger again by UUID before filtering and
 * delivering the record.
 */
#include "vozivo/src/ext/zvlog/zvlog.hpp"

#include "vozivo/src/utils/stdout.hpp"

namespace vozivo {
namespace {

const PluginRegistry::Registration kLoggerRecord{PluginRecord{
    .name = LogPluginEXT::kName,
    .description = LogPluginEXT::kDescription,
    .factory = &LogPluginEXT::factory,
    .uuid = LogPluginEXT::kUuid,
}};

}  // namespace

fmt::appender write_text(fmt::appender out, const LogCallbackEXT& callback) {
  return fmt::format_to(out, "LogCallbackEXT {{ 0: \"{}\" }}", fmt::ptr(callback.address));
}

fmt::appender LogCreateInfoEXT::write_debug(fmt::appender out) const {
  return fmt::format_to(out, "LogCreateInfoEXT {{ level: {}, callback: {} }}", level, callback);
}

std::expected<std::unique_ptr<DynPluginEXT>, ZvError> LogPluginEXT::factory(OpaqueList& ext) {
  auto logger = std::make_unique<LogPluginEXT>();
  if (auto config = ext.take_ext<LogCreateInfoEXT>()) {
    logger->callback_ = config->callback;
    logger->level_ = config->level;
  }
  return logger;
}

void LogPluginEXT::attach_to(WeakInstance instance) { instance_ = std::move(instance); }

std::expected<void, ZvError> LogPluginEXT::initialize() {
  // Creation attaches every extension before it initialises any, and the instance is live by then.
  std::shared_ptr<InstanceContext> instance = instance_ ? instance_->upgrade() : nullptr;
  // Reaching this point without a live instance breaks the attach-then-initialise order, so it is
  // thrown as a logic error rather than returned as a `ZvError`.
  if (!instance) throw std::logic_error("the logger was initialised without a live instance");
  instance->set_log_sink(&LogPluginEXT::log_message);
  return {};
}

void LogPluginEXT::log_message(const InstanceContext& instance, LogMessageEXT record) {
  // The sink is a plain function with no state, so the level and callback are looked up through
  // the instance on every record. If the logger is absent or has another concrete type, the record
  // is dropped.
  auto found = instance.plugins().find(kUuid);
  if (found == instance.plugins().end()) return;
  const auto* logger = downcast<LogPluginEXT>(found->second.get());
  if (logger == nullptr || record.level < logger->level_) return;
  // The record is moved into the callback; only a logger without a callback formats a line.
  if (logger->callback_) return (*logger->callback_)(std::move(record));
  write_stdout_line(log_line(record));
}

std::string log_line(const LogMessageEXT& record) {
  return fmt::format("[{}] {} - {}", record.level, record.timepoint, record.message);
}

}  // namespace vozivo
