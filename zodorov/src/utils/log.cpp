#include "zodorov/src/utils/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace zodorov::log {

namespace {

struct Installed {
  Sink sink;
  Level min_level;
  std::string target_prefix;
};

// `off_below` makes the disabled case one relaxed load: nothing is below it while no sink is
// installed. The sink itself is swapped under a mutex and called outside it through a shared copy,
// so a sink may log, or be replaced, while another thread is inside it.
constexpr int kOff = static_cast<int>(Level::Error) + 1;
std::atomic<int> off_below{kOff};
std::mutex installed_mutex;
std::shared_ptr<const Installed> installed;

std::shared_ptr<const Installed> current() {
  std::lock_guard lock(installed_mutex);
  return installed;
}

bool accepts(const Installed& config, Level level, std::string_view target) {
  return level >= config.min_level && target.starts_with(config.target_prefix);
}

}  // namespace

Sink install(Sink sink, Level min_level, std::string target_prefix) {
  std::shared_ptr<const Installed> next;
  if (sink)
    next = std::make_shared<const Installed>(Installed{std::move(sink), min_level, std::move(target_prefix)});
  std::lock_guard lock(installed_mutex);
  std::swap(installed, next);
  off_below.store(installed ? static_cast<int>(min_level) : kOff, std::memory_order_relaxed);
  return next ? next->sink : Sink{};
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < off_below.load(std::memory_order_relaxed)) return false;
  auto config = current();
  return config && accepts(*config, level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto config = current();
  if (config && accepts(*config, level, target)) config->sink(level, target, message);
}

}  // namespace zodorov::log
