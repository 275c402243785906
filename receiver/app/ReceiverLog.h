// The receiver's log: one line per message on standard error, with the
// prefix "[quorbel] ". Any thread may log; each line is written whole.
#pragma once

#include <string>

#if defined(__GNUC__)
#define QUORBEL_PRINTF_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define QUORBEL_PRINTF_FORMAT(a, b)
#endif

// Writes "[quorbel] ", the formatted text and a newline in one write, then
// flushes, so lines from several threads never interleave.
void log_message(const char* format, ...) QUORBEL_PRINTF_FORMAT(1, 2);

// A cast URI as the log may show it: a controller sends it, so a user name
// and password in it are dropped, control bytes (which could forge log
// lines or drive a terminal) appear as \xNN, and it is cut at 1024 bytes
// with "...".
std::string format_log_uri(const char* uri);
