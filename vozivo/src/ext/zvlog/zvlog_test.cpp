/*
 * Tests the logger extension through the registry, its factory and real instances.
 * `logger_request` builds a creation request that enables the logger. When given a level, it also
 * adds a configuration whose callback appends each record to the caller's vector. `capture_stdout`
 * points file descriptor 1 at a pipe to see what a logger without a callback prints. The counts
 * rely on an instance logging a banner when it is created and one teardown record when it is
 * destroyed.
 */
#include "vozivo/src/ext/zvlog/zvlog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace vozivo {
namespace {

InstanceCreateInfo logger_request(std::optional<LogLevelEXT> level, std::vector<LogMessageEXT>* received) {
  InstanceCreateInfo info;
  info.application_info = {{0, 0, 1}, "app", {0, 0, 1}, "engine"};
  info.enabled_extensions = {"__EXT_zavora_logger"};
  if (level) {
    auto call = std::make_shared<const std::function<void(LogMessageEXT)>>(
        [received](LogMessageEXT record) { received->push_back(std::move(record)); });
    // The vector's address doubles as the callback's `address`, so the debug form shows it.
    info.ext.records.push_back(std::make_unique<LogCreateInfoEXT>(*level, LogCallbackEXT{call, received}));
  }
  return info;
}

/// Everything written to file descriptor 1 while `body` runs.
template <class Body>
std::string capture_stdout(Body&& body) {
  // Flushing first keeps text already buffered in stdio out of the pipe.
  std::fflush(stdout);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  int saved = dup(STDOUT_FILENO);
  dup2(pipe_ends[1], STDOUT_FILENO);
  // After `dup2`, descriptor 1 is the only write end left open. Once it is restored below, the
  // pipe has no writer, and the read loop stops at end-of-file.
  close(pipe_ends[1]);
  // Nothing reads the pipe while `body` runs, so its output has to fit in the pipe's buffer.
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string captured;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) captured.append(buffer, got);
  close(pipe_ends[0]);
  return captured;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // Text after the last newline is not returned; for example, "a\nb" gives just "a".
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(Logger, IsRegisteredUnderItsNameAndUuid) {
  const PluginRecord* found = nullptr;
  for (const auto& record : PluginRegistry::records())
    if (record.name == "__EXT_zavora_logger") found = &record;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->description, "Zavora Logger Extension");
  EXPECT_EQ(found->uuid.to_string(), "20189b61-7279-46fa-9ba2-5f0360bf5b51");

  OpaqueList none;
  auto logger = found->factory(none);
  ASSERT_TRUE(logger);
  EXPECT_EQ((*logger)->uuid(), found->uuid);
  EXPECT_EQ((*logger)->name(), found->name);
  EXPECT_EQ((*logger)->description(), found->description);
}

TEST(Logger, FactoryTakesTheFirstConfigurationRecordOnly) {
  std::vector<LogMessageEXT> unused;
  // The list then holds a Warn record followed by an Error record; the factory removes the Warn
  // one and leaves only Error.
  OpaqueList ext = std::move(logger_request(LogLevelEXT::Warn, &unused).ext);
  ext.records.push_back(std::make_unique<LogCreateInfoEXT>(LogLevelEXT::Error, LogCallbackEXT{}));
  auto logger = LogPluginEXT::factory(ext);
  ASSERT_TRUE(logger);
  ASSERT_EQ(ext.records.size(), 1u);
  EXPECT_EQ(static_cast<const LogCreateInfoEXT&>(*ext.records[0]).level, LogLevelEXT::Error);
}

TEST(Logger, PassesRecordsAtOrAboveItsLevelToTheCallback) {
  // One record at each level, between the banner (Trace and Info) and the teardown record (Trace).
  const auto received_at = [](LogLevelEXT threshold) {
    std::vector<LogMessageEXT> received;
    {
      // The inner scope destroys the instance before `received` is returned, so the teardown
      // record is included.
      auto instance = create_instance(logger_request(threshold, &received));
      if (!instance) throw std::runtime_error(instance.error().message());
      for (LogLevelEXT level :
           {LogLevelEXT::Trace, LogLevelEXT::Debug, LogLevelEXT::Info, LogLevelEXT::Warn, LogLevelEXT::Error})
        (*instance)->logf(level, "test", "at {}", level);
    }
    return received;
  };
  const std::vector<LogMessageEXT> at_warn = received_at(LogLevelEXT::Warn);
  ASSERT_EQ(at_warn.size(), 2u);
  EXPECT_EQ(at_warn[0].message, "at Warn");
  EXPECT_EQ(at_warn[0].level, LogLevelEXT::Warn);
  EXPECT_EQ(at_warn[0].module, "test");
  EXPECT_EQ(at_warn[1].message, "at Error");

  // The same records reach a Trace sink, the Debug one among them.
  const std::vector<LogMessageEXT> at_trace = received_at(LogLevelEXT::Trace);
  // The banner is five records, so the test's own Trace record is at index 5 and its Debug record
  // at index 6. Adding the teardown record gives 5 + 5 + 1 = 11.
  ASSERT_EQ(at_trace.size(), 11u);  // the banner, the five, then the teardown record
  EXPECT_EQ(at_trace[6].message, "at Debug");
  EXPECT_EQ(at_trace[6].level, LogLevelEXT::Debug);
  EXPECT_TRUE(at_trace.back().message.starts_with("Tearing down InstanceContext at 0x"));
}

TEST(Logger, WithoutACallbackPrintsEveryRecordAsALine) {
  std::string output = capture_stdout([] {
    auto instance = create_instance(logger_request(std::nullopt, nullptr));
    ASSERT_TRUE(instance);
  });
  std::vector<std::string> lines = lines_of(output);
  // Without a callback nothing is filtered, so the output is the five banner lines and the
  // teardown line.
  ASSERT_EQ(lines.size(), 6u) << output;
  // The optional fraction matches the three precisions the time writer uses.
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?)";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[Trace\] )" + time + R"( - Instance created successfully at 0x[0-9a-f]+)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(\[Info\] )" + time + R"( - Loaded 1 extensions: \["__EXT_zavora_logger"\])")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(
      lines[5], std::regex(R"(\[Trace\] )" + time + R"( - Tearing down InstanceContext at 0x[0-9a-f]+)")))
      << lines[5];
}

TEST(Logger, LineShowsLevelTimeAndMessageOnly) {
  LogMessageEXT record{LogLevelEXT::Warn, {2024, 3, 9, 7, 5, 1, 500'000'000}, "careful",
                       "vozivo::base",    "vozivo/src/base/mod.cpp",          12,
                       "worker"};
  EXPECT_EQ(log_line(record), "[Warn] 2024-03-09 07:05:01.500 - careful");
}

TEST(Logger, ConfigurationDebugForm) {
  int target = 0;
  LogCreateInfoEXT config(LogLevelEXT::Info, LogCallbackEXT{nullptr, &target});
  fmt::memory_buffer text;
  config.write_debug(fmt::appender(text));
  EXPECT_EQ(fmt::to_string(text),
            fmt::format("LogCreateInfoEXT {{ level: Info, callback: LogCallbackEXT {{ 0: \"{}\" }} }}",
                        fmt::ptr(&target)));
}

}  // namespace
}  // namespace vozivo
