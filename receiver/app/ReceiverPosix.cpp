/*
 * Sets the receiver's stop-signal and SIGPIPE dispositions and tests read access through access().
 */
#include "receiver/app/ReceiverPosix.h"

#include <signal.h>
#include <unistd.h>

bool install_stop_signal_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool ok = sigaction(SIGINT, &action, nullptr) == 0;
  // The call comes before && ok, so each disposition is still installed after an earlier failure.
  ok = sigaction(SIGTERM, &action, nullptr) == 0 && ok;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ok = sigaction(SIGPIPE, &ignore, nullptr) == 0 && ok;
  return ok;
}

bool is_readable_path(const char* path) { return access(path, R_OK) == 0; }
