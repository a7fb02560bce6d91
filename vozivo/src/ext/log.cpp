/*
 * Turns the system clock into a local date and time without a zone, and writes levels and times as
 * text. `now` splits the clock into whole seconds and a nanosecond remainder, then converts the
 * seconds with the C library. The time writer prints the remainder at the coarsest of three
 * precisions that loses no digits.
 */
#include "vozivo/src/ext/log.hpp"

#include <chrono>
#include <ctime>

namespace vozivo {

LocalDateTime LocalDateTime::now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Flooring rather than truncating keeps the remainder in 0..999,999,999, even for instants
  // before the epoch.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  std::time_t clock = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  // If the local conversion fails, the UTC fields are used instead.
  if (localtime_r(&clock, &local) == nullptr) gmtime_r(&clock, &local);
  return LocalDateTime{
      .year = local.tm_year + 1900,
      .month = static_cast<std::uint8_t>(local.tm_mon + 1),
      .day = static_cast<std::uint8_t>(local.tm_mday),
      .hour = static_cast<std::uint8_t>(local.tm_hour),
      .minute = static_cast<std::uint8_t>(local.tm_min),
      .second = static_cast<std::uint8_t>(local.tm_sec),
      .nanosecond = static_cast<std::uint32_t>(nanos.count()),
  };
}

fmt::appender write_text(fmt::appender out, LogLevelEXT value) {
  return fmt::format_to(out, "{}", zodorov::keyword(value));
}

fmt::appender write_text(fmt::appender out, const LocalDateTime& value) {
  out = fmt::format_to(out, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", value.year, value.month, value.day,
                       value.hour, value.minute, value.second);
  std::uint32_t nanos = value.nanosecond;
  if (nanos == 0) return out;
  // For example, 250,000 ns is not a whole number of milliseconds but is 250 whole microseconds,
  // so it prints ".000250".
  if (nanos % 1'000'000 == 0) return fmt::format_to(out, ".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format_to(out, ".{:06}", nanos / 1'000);
  return fmt::format_to(out, ".{:09}", nanos);
}

}  // namespace vozivo
