// Stack growth for recursive rules. The grammar nests without a depth limit (a struct type nested a
// hundred thousand levels deep is legal text), so a recursive rule checks the stack before it
// descends and, when the current stack runs low, continues on a freshly mapped segment. The
// segments a thread may hold at once are capped, so hostile nesting ends in `NestingTooDeep`
// instead of exhausting memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zodorov {

/// Thrown when continuing a recursion would take more stack memory than `max_stack_bytes`.
struct NestingTooDeep : std::runtime_error {
  NestingTooDeep() : std::runtime_error("input nested too deeply") {}
};

/// Bytes of every fresh segment; the first `stack_margin` of each is kept for the code that runs
/// between two checks.
inline constexpr std::size_t stack_segment_bytes = std::size_t{8} << 20;
inline constexpr std::size_t stack_margin = std::size_t{256} << 10;
/// The most stack a thread may hold in fresh segments at one time.
inline constexpr std::size_t max_stack_bytes = std::size_t{2} << 30;

namespace detail {
/// Lowest address (plus margin) that the running code may use on its current stack; null until
/// the thread first asks.
inline thread_local char* stack_limit = nullptr;
/// The most stack the thread may hold in fresh segments at one time.
inline thread_local std::size_t stack_budget = max_stack_bytes;
char* find_stack_limit();
void run_on_fresh_stack(void (*fn)(void*), void* arg);
}  // namespace detail

/// Lowers the stack the calling thread may hold in fresh segments to `bytes` (at least one segment)
/// while it lives: threads that share out one task share its budget.
class StackBudget {
 public:
  explicit StackBudget(std::size_t bytes) : previous_(detail::stack_budget) {
    detail::stack_budget = std::min(previous_, std::max(bytes, stack_segment_bytes));
  }
  ~StackBudget() { detail::stack_budget = previous_; }
  StackBudget(const StackBudget&) = delete;
  StackBudget& operator=(const StackBudget&) = delete;

 private:
  std::size_t previous_;
};

/// Whether the current stack has less than `stack_margin` left.
[[gnu::always_inline]] inline bool stack_is_low() {
  char* limit = detail::stack_limit ? detail::stack_limit : detail::find_stack_limit();
  return static_cast<char*>(__builtin_frame_address(0)) < limit;
}

/// Calls `f()` on the current stack, or on a fresh segment when the current one runs low.
template <class F>
auto with_stack(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (!stack_is_low()) [[likely]]
    return f();
  struct Call {
    F* f;
    std::optional<R> result;
  } call{&f, std::nullopt};
  detail::run_on_fresh_stack(
      [](void* arg) {
        auto* c = static_cast<Call*>(arg);
        c->result.emplace((*c->f)());
      },
      &call);
  return std::move(*call.result);
}

}  // namespace zodorov
