// The few process services the receiver needs beyond the runtime: stop
// signals and a read-permission test.
#pragma once

// Installs the handler for SIGINT and SIGTERM (interrupted system calls
// restart) and ignores SIGPIPE. False when the system refused one of them.
bool install_stop_signal_handlers(void (*handler)(int));

// Whether the path exists and this process may read it.
bool is_readable_path(const char* path);
