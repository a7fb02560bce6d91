/*
 * Runs a call on a separately mapped stack segment and keeps each thread's stack limit.
 * find_stack_limit derives the limit from the thread's own stack bounds. run_on_fresh_stack maps a
 * guarded segment, points the thread-local limit into it, switches to it with ucontext and runs fn
 * through segment_entry. When fn returns, control comes back to the caller, which restores the
 * limit, unmaps the segment and rethrows anything fn threw. segment_bytes_in_use counts the
 * segment bytes the thread holds, so nested calls stay within stack_budget.
 */
#include "zodorov/src/utils/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <exception>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define ZV_ASAN_FIBERS 1
#endif

namespace zodorov::detail {
namespace {

thread_local std::size_t segment_bytes_in_use = 0;

// Shared by both stacks: the caller fills fn and arg, and segment_entry stores any exception in
// error, so the exception crosses the switch back as a value.
struct Switch {
  void (*fn)(void*);
  void* arg;
  ucontext_t caller;
  std::exception_ptr error;
#ifdef ZV_ASAN_FIBERS
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

// makecontext passes int arguments only, so the pointer travels in two halves.
void segment_entry(unsigned low, unsigned high) {
  // Rebuilds the pointer; for example, address 0x7f1234567890 arrives as high 0x7f12 and low
  // 0x34567890.
  auto* s = reinterpret_cast<Switch*>(static_cast<std::uintptr_t>(high) << 32 | low);
#ifdef ZV_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  try {
    s->fn(s->arg);
  } catch (...) {
    s->error = std::current_exception();
  }
#ifdef ZV_ASAN_FIBERS
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
  // Returning resumes `caller` through uc_link.
}

}  // namespace

char* find_stack_limit() {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  if (low == nullptr || size <= 2 * stack_margin) {
    // Unknown bounds: assume a modest stack below the current frame.
    low = static_cast<char*>(__builtin_frame_address(0)) - (std::size_t{1} << 20);
  }
  stack_limit = static_cast<char*>(low) + stack_margin;
  return stack_limit;
}

void run_on_fresh_stack(void (*fn)(void*), void* arg) {
  // Checked before mapping, so nothing needs undoing when it throws. With 8 MiB segments and the
  // default 2 GiB budget, the 256th nested segment still fits and the 257th throws.
  if (segment_bytes_in_use + stack_segment_bytes > stack_budget) throw NestingTooDeep();
  void* segment = mmap(nullptr, stack_segment_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (segment == MAP_FAILED) throw std::bad_alloc();
  // The lowest page stays unmapped so an overrun faults instead of corrupting memory.
  mprotect(segment, 4096, PROT_NONE);

  Switch s{fn, arg, {}, nullptr};
  ucontext_t callee;
  getcontext(&callee);
  callee.uc_stack.ss_sp = segment;
  callee.uc_stack.ss_size = stack_segment_bytes;
  callee.uc_link = &s.caller;
  const auto address = reinterpret_cast<std::uintptr_t>(&s);
  makecontext(&callee, reinterpret_cast<void (*)()>(&segment_entry), 2, static_cast<unsigned>(address),
              static_cast<unsigned>(address >> 32));

  // The limit is saved here and restored after the switch back, so the caller's later checks
  // measure its own stack again.
  char* const saved_limit = stack_limit;
  stack_limit = static_cast<char*>(segment) + stack_margin;
  segment_bytes_in_use += stack_segment_bytes;
#ifdef ZV_ASAN_FIBERS
  __sanitizer_start_switch_fiber(&s.fake_stack, segment, stack_segment_bytes);
#endif
  swapcontext(&s.caller, &callee);
#ifdef ZV_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(s.fake_stack, nullptr, nullptr);
#endif
  segment_bytes_in_use -= stack_segment_bytes;
  stack_limit = saved_limit;
  munmap(segment, stack_segment_bytes);
  // Rethrown only after the segment is unmapped and the limit restored, on the caller's stack.
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace zodorov::detail
