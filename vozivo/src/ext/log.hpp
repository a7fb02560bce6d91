// Log records: what every instance hands to its log sink, and their levels. Records carry the local
// time to the nanosecond, without a zone (the offset in force at that instant is applied when the
// record is made).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zodorov/src/utils/keywords.hpp"
#include "zodorov/src/utils/text.hpp"

namespace vozivo {

/// Ordered by severity; the numbers are what Python callers see.
enum class LogLevelEXT : std::uint32_t { Trace, Debug, Info, Warn, Error };

/// A local date and time without a zone, to the nanosecond.
struct LocalDateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 0..60 (a leap second)
  std::uint32_t nanosecond = 0;

  /// The current time, converted with the local time zone's offset at this instant.
  static LocalDateTime now();
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct LogMessageEXT {
  LogLevelEXT level = LogLevelEXT::Trace;
  LocalDateTime timepoint;
  std::string message;
  std::string module;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string> thread_name;
};

}  // namespace vozivo

/// The level names, in level order: the debug form, also shown in log lines.
template <>
inline constexpr std::array zodorov::keyword_spellings<vozivo::LogLevelEXT> = {
    std::string_view{"Trace"}, std::string_view{"Debug"}, std::string_view{"Info"}, std::string_view{"Warn"},
    std::string_view{"Error"}};

namespace vozivo {
fmt::appender write_text(fmt::appender out, LogLevelEXT value);  // its name
/// 2024-03-09 07:05:01, then ".500", ".000250" or ".000000007" when the sub-second part is not
/// zero: 3 digits for whole milliseconds, 6 for whole microseconds, else 9.
fmt::appender write_text(fmt::appender out, const LocalDateTime& value);
}  // namespace vozivo
template <>
struct fmt::formatter<vozivo::LogLevelEXT> : zodorov::TextFormatter<vozivo::LogLevelEXT> {};
template <>
struct fmt::formatter<vozivo::LocalDateTime> : zodorov::TextFormatter<vozivo::LocalDateTime> {};
