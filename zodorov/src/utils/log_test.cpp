/*
 * Tests the logging facade from start to finish. A message logged before any sink is installed is
 * never formatted. An installed sink gets only lines at or above its level whose target starts
 * with its prefix. Installing an empty sink hands back the previous sink and turns logging off
 * again.
 */
#include "zodorov/src/utils/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zodorov {
namespace {

// Counts how often it is formatted through `formatted`, so a test can tell whether ZV_LOG
// formatted its arguments.
struct Costly {
  int* formatted;
};

}  // namespace
}  // namespace zodorov

template <>
struct fmt::formatter<zodorov::Costly> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const zodorov::Costly& value, fmt::format_context& ctx) const {
    ++*value.formatted;
    return fmt::format_to(ctx.out(), "costly");
  }
};

namespace zodorov {
namespace {

TEST(LogFacade, OffUntilInstalledAndFilteredByLevelAndTarget) {
  int formatted = 0;
  ZV_LOG(log::Level::Error, "zodorov::types", "{}", Costly{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(log::enabled(log::Level::Error, "zodorov::types"));

  std::vector<std::string> lines;
  log::install([&](log::Level, std::string_view target,
                   std::string_view message) { lines.push_back(fmt::format("{}: {}", target, message)); },
               log::Level::Info, "zodorov::modules");
  ZV_LOG(log::Level::Debug, "zodorov::modules::parser", "{}", Costly{&formatted});  // below the level
  ZV_LOG(log::Level::Warn, "zodorov::types", "{}", Costly{&formatted});             // other target
  ZV_LOG(log::Level::Info, "zodorov::modules::parser", "{} {}", Costly{&formatted}, 7);
  // Only the Info line to the parser target passes both filters, so formatting happened exactly
  // once.
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"zodorov::modules::parser: costly 7"});

  // Installing returns the previous sink; an empty one turns the facade off again.
  auto previous = log::install({});
  ASSERT_TRUE(previous);
  previous(log::Level::Error, "t", "direct");
  EXPECT_EQ(lines.back(), "t: direct");
  // With the facade off again, even an Error message is not formatted, so the count stays at 1.
  ZV_LOG(log::Level::Error, "zodorov::modules", "{}", Costly{&formatted});
  EXPECT_EQ(formatted, 1);
}

}  // namespace
}  // namespace zodorov
