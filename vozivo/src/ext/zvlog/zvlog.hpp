// The logger extension "__EXT_zavora_logger". When a request enables it, it replaces the instance's
// discarding sink with its own, which drops records below its level and hands each other record
// either to a callable (the binding wraps a Python callable) or to standard output as one line:
//
//   [Info] 2024-03-09 07:05:01.5 - Loaded 1 extensions: ["__EXT_zavora_logger"]
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "vozivo/src/base/mod.hpp"
#include "vozivo/src/ext/log.hpp"
#include "vozivo/src/ext/plugin.hpp"
#include "vozivo/src/utils/opaque.hpp"

namespace vozivo {

/// An owned, shareable callable that takes one record. `address` identifies what it wraps (the
/// Python callable) in its debug form.
struct LogCallbackEXT {
  std::shared_ptr<const std::function<void(LogMessageEXT)>> call;
  const void* address = nullptr;

  void operator()(LogMessageEXT record) const { (*call)(std::move(record)); }
};

/// The logger's configuration record.
class LogCreateInfoEXT final : public OpaqueObject {
 public:
  LogCreateInfoEXT(LogLevelEXT level, LogCallbackEXT callback)
      : level(level), callback(std::move(callback)) {}
  /// LogCreateInfoEXT { level: Warn, callback: LogCallbackEXT { 0: "0x7f..." } }
  fmt::appender write_debug(fmt::appender out) const override;

  const LogLevelEXT level;
  const LogCallbackEXT callback;
};

class LogPluginEXT final : public DynPluginEXT {
 public:
  static constexpr std::string_view kName = "__EXT_zavora_logger";
  static constexpr std::string_view kDescription = "Zavora Logger Extension";
  static constexpr zodorov::Uuid kUuid{
      {0x20, 0x18, 0x9b, 0x61, 0x72, 0x79, 0x46, 0xfa, 0x9b, 0xa2, 0x5f, 0x03, 0x60, 0xbf, 0x5b, 0x51}};

  /// Takes the first `LogCreateInfoEXT` out of the request's records; without one, the logger
  /// prints every record. Never fails.
  static std::expected<std::unique_ptr<DynPluginEXT>, ZvError> factory(OpaqueList& ext);

  void attach_to(WeakInstance instance) override;
  /// Installs `log_message` as the instance's sink.
  std::expected<void, ZvError> initialize() override;
  void teardown() noexcept override {}
  zodorov::Uuid uuid() const override { return kUuid; }
  std::string_view name() const override { return kName; }
  std::string_view description() const override { return kDescription; }

  /// The logger's sink: finds the instance's logger, filters by its level, then calls the
  /// callback or prints the line.
  static void log_message(const InstanceContext& instance, LogMessageEXT record);

 private:
  std::optional<WeakInstance> instance_;
  std::optional<LogCallbackEXT> callback_;
  LogLevelEXT level_ = LogLevelEXT::Trace;
};

/// The line printed for a record when the logger has no callback: "[{}] {} - {}" (level name,
/// time, message), without the newline.
std::string log_line(const LogMessageEXT& record);

fmt::appender write_text(fmt::appender out, const LogCallbackEXT& callback);  // LogCallbackEXT { 0: "0x..." }

}  // namespace vozivo

template <>
struct fmt::formatter<vozivo::LogCallbackEXT> : zodorov::TextFormatter<vozivo::LogCallbackEXT> {};
