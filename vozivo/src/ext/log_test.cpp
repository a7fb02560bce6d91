#include "vozivo/src/ext/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace vozivo {
namespace {

TEST(LogLevelEXT, NamesAndOrderFollowTheNumbers) {
  const std::pair<LogLevelEXT, const char*> levels[] = {{LogLevelEXT::Trace, "Trace"},
                                                        {LogLevelEXT::Debug, "Debug"},
                                                        {LogLevelEXT::Info, "Info"},
                                                        {LogLevelEXT::Warn, "Warn"},
                                                        {LogLevelEXT::Error, "Error"}};
  for (std::uint32_t i = 0; i < std::size(levels); ++i) {
    EXPECT_EQ(static_cast<std::uint32_t>(levels[i].first), i);
    EXPECT_EQ(fmt::format("{}", levels[i].first), levels[i].second);
    if (i > 0) {
      EXPECT_LT(levels[i - 1].first, levels[i].first);
    }
  }
}

TEST(LocalDateTime, PrintsAFractionOnlyWhenThereIsOneAtItsPrecision) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2024-03-09 07:05:01"},
      {500'000'000, "2024-03-09 07:05:01.500"},
      {1'000'000, "2024-03-09 07:05:01.001"},
      {250'000, "2024-03-09 07:05:01.000250"},
      {999'999'000, "2024-03-09 07:05:01.999999"},
      {7, "2024-03-09 07:05:01.000000007"},
      {123'456'789, "2024-03-09 07:05:01.123456789"},
  };
  for (auto [nanos, text] : cases)
    EXPECT_EQ(fmt::format("{}", LocalDateTime{2024, 3, 9, 7, 5, 1, nanos}), text);
  EXPECT_EQ(fmt::format("{}", LocalDateTime{987, 12, 31, 23, 59, 59, 0}), "0987-12-31 23:59:59");
}

TEST(LocalDateTime, NowIsTheLocalWallClock) {
  // Compare against the C library's own conversion of the same second; retry across a tick. The
  // second is bracketed by the clock `now` reads: `std::time` may use a coarser clock that lags it
  // by a few milliseconds, so a bracket of `std::time` calls can miss the tick.
  const auto wall_second = [] {
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::time_t before = wall_second();
    LocalDateTime now = LocalDateTime::now();
    std::tm local{};
    localtime_r(&before, &local);
    if (wall_second() != before) continue;
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_EQ(now.day, local.tm_mday);
    EXPECT_EQ(now.hour, local.tm_hour);
    EXPECT_EQ(now.minute, local.tm_min);
    EXPECT_EQ(now.second, local.tm_sec);
    EXPECT_LT(now.nanosecond, 1'000'000'000u);
    return;
  }
}

}  // namespace
}  // namespace vozivo
