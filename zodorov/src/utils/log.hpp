// The general logging facade for diagnostics of the IR core (targets such as "zodorov::types").
// These lines are for developers, not the engine's log records: they are off until something installs
// a sink, and while they are off a message is not even formatted — ZV_LOG checks `enabled` before it
// evaluates its arguments.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zodorov::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

/// Receives one formatted line. May be called from any thread, and concurrently.
using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

/// Installs `sink` for messages at `min_level` or above whose target starts with `target_prefix`;
/// an empty sink turns the facade off. Returns the sink that was installed before.
Sink install(Sink sink, Level min_level = Level::Trace, std::string target_prefix = {});

/// Whether a message of this level and target would reach the sink.
bool enabled(Level level, std::string_view target);

/// Delivers a formatted message (callers normally go through ZV_LOG).
void write(Level level, std::string_view target, std::string_view message);

}  // namespace zodorov::log

/// Logs fmt::format(format, args...) when enabled; the arguments are not evaluated otherwise.
#define ZV_LOG(level, target, ...)                                      \
  do {                                                                  \
    if (::zodorov::log::enabled(level, target))                         \
      ::zodorov::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
  } while (0)
