// Starting a helper thread. The system may have none to give (`std::jthread` throws
// `std::system_error`, or `std::bad_alloc` when there is no memory for the thread's state); every
// caller then does the work on its own thread, to the same result, so a refusal costs time and
// nothing else. Tests make every start fail on purpose to reach those roads.
//
// A started thread needs no memory it could fail to get before it runs its work: its stack and its
// thread-local storage come with the thread (every `thread_local` of ours is plain data in the
// initial-exec model, and the C++ runtime's own, touched by every throw, is linked into the module
// for the same reason), so a shortage shows as a refused start and never as a failure inside the
// C library, which would end the process. What the work then allocates fails as in any other code.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zodorov {

namespace detail {
inline std::atomic<unsigned> refusing_threads{0};  // live `RefuseThreads`
inline std::atomic<std::size_t> threads_refused{0};
}  // namespace detail

/// `work` running on a thread of its own, or nothing when the system has no thread to give: the
/// caller then does the work itself.
template <class Work>
[[nodiscard]] std::optional<std::jthread> start_thread(Work&& work) {
  try {
    if (detail::refusing_threads.load(std::memory_order_relaxed) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::forward<Work>(work));
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  detail::threads_refused.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

/// For tests: while one lives, `start_thread` fails everywhere in the process as it does when the
/// system has no thread to give.
class RefuseThreads {
 public:
  RefuseThreads() : refused_before_(detail::threads_refused.load()) { ++detail::refusing_threads; }
  ~RefuseThreads() { --detail::refusing_threads; }
  RefuseThreads(const RefuseThreads&) = delete;
  RefuseThreads& operator=(const RefuseThreads&) = delete;

  /// The starts refused since this one was made: how many times a caller fell back.
  std::size_t refused() const { return detail::threads_refused.load() - refused_before_; }

 private:
  std::size_t refused_before_;
};

}  // namespace zodorov
