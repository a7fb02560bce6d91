#include "zvpi_sys/src/gil.hpp"

#include "zodorov/src/utils/rwlock.hpp"
#include "zvpi_sys/src/py.hpp"

namespace zvpi_sys {
namespace {

thread_local int call_depth = 0;

void wait_without_interpreter_lock(void (*wait)(void* context), void* context) {
  if (call_depth == 0) {
    wait(context);
    return;
  }
  PyThreadState* saved = PyEval_SaveThread();
  // The wait cannot throw past here: the lock's wait is a condition-variable wait.
  wait(context);
  PyEval_RestoreThread(saved);
}

}  // namespace

InsideCall::InsideCall() { ++call_depth; }
InsideCall::~InsideCall() { --call_depth; }

void install_blocking_wait_hook() { zodorov::set_blocking_wait_hook(wait_without_interpreter_lock); }

}  // namespace zvpi_sys
