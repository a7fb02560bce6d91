// The interpreter lock around engine lock waits.
//
// Every engine call runs with the interpreter lock held. A thread that has to wait for an engine
// lock must not keep it: the holder of that engine lock may be delivering a log record to a Python
// callable on another thread, which needs the interpreter lock to finish. The engine routes its
// blocking waits through a hook; ours releases the interpreter lock for the wait on threads that are
// inside a call of this module.
#pragma once

namespace zvpi_sys {

/// Marks the current thread as holding the interpreter lock inside a call of this module, for the
/// guard's lifetime (calls nest: a log callable may call back into the module).
class InsideCall {
 public:
  InsideCall();
  ~InsideCall();
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;
};

/// Installs the engine's blocking-wait hook (once, at module initialisation).
void install_blocking_wait_hook();

}  // namespace zvpi_sys
