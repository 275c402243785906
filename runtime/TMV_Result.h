// Result codes: every runtime and device-stack operation reports its outcome
// as a TMV_Result, 0 for success and a negative code for failure. Failures are
// returned, never thrown.
//
// TMV_Result is a [[nodiscard]] type: a call whose result is ignored is a
// warning (an error in the test builds). A caller that drops one on purpose
// writes (void) with a comment giving the reason. Any int32_t value is a valid
// TMV_Result (the type has a fixed underlying type); a computed code is made
// with TMV_ErrnoResult or TMV_InterfaceErrnoResult, or static_cast.
#pragma once

#include <cstdint>

// The one table of named codes: value, name, and what a caller should do.
// Families of one hundred: general -20000, queues -20100, files -20200,
// streams -20300, sockets -20400, XML -20600, HTTP -20800.
#define TMV_RESULT_TABLE(X)                                                                \
  X(0, TMV_SUCCESS, "success")                                                             \
  X(-1, TMV_FAILURE, "failure without a more precise code")                                \
  X(-20000, TMV_ERROR_INVALID_PARAMETERS, "missing or invalid argument: fix the call")     \
  X(-20001, TMV_ERROR_PERMISSION_DENIED, "permission denied")                              \
  X(-20003, TMV_ERROR_NO_SUCH_NAME, "nothing found for the name")                          \
  X(-20005, TMV_ERROR_NO_SUCH_ITEM, "no such item")                                        \
  X(-20007, TMV_ERROR_OVERFLOW, "value does not fit its type")                             \
  X(-20008, TMV_ERROR_INTERNAL, "operation made no progress")                              \
  X(-20009, TMV_ERROR_INVALID_STATE, "not allowed in the current state")                   \
  X(-20010, TMV_ERROR_INVALID_FORMAT, "malformed data in a stream: drop the stream")       \
  X(-20011, TMV_ERROR_INVALID_SYNTAX, "text that does not parse")                          \
  X(-20012, TMV_ERROR_NOT_IMPLEMENTED, "not implemented")                                  \
  X(-20013, TMV_ERROR_NOT_SUPPORTED, "not supported by this object")                       \
  X(-20014, TMV_ERROR_TIMEOUT, "time-out expired: retry or give up")                       \
  X(-20015, TMV_ERROR_WOULD_BLOCK, "operation would block: wait for readiness and retry")  \
  X(-20016, TMV_ERROR_TERMINATED, "request consumed, no response to send")                 \
  X(-20017, TMV_ERROR_OUT_OF_RANGE, "value or position out of range")                      \
  X(-20019, TMV_ERROR_NOT_ENOUGH_SPACE, "caller's buffer too small")                       \
  X(-20020, TMV_ERROR_INTERRUPTED, "interrupted: the owner is going away")                 \
  X(-20021, TMV_ERROR_CANCELLED, "blocking operation cancelled")                           \
  X(-20100, TMV_ERROR_QUEUE_EMPTY, "queue empty")                                          \
  X(-20200, TMV_ERROR_NO_SUCH_FILE, "no such file or directory")                           \
  X(-20201, TMV_ERROR_FILE_NOT_OPEN, "file not open")                                      \
  X(-20202, TMV_ERROR_FILE_BUSY, "file or directory busy")                                 \
  X(-20203, TMV_ERROR_FILE_ALREADY_OPEN, "file already open")                              \
  X(-20204, TMV_ERROR_FILE_NOT_READABLE, "file not opened for reading")                    \
  X(-20205, TMV_ERROR_FILE_NOT_WRITABLE, "file not writable")                              \
  X(-20206, TMV_ERROR_NOT_A_DIRECTORY, "a path part is not a directory")                   \
  X(-20207, TMV_ERROR_FILE_EXISTS, "file exists")                                          \
  X(-20208, TMV_ERROR_FILESYSTEM_FULL, "no space left on the device")                      \
  X(-20209, TMV_ERROR_DIRECTORY_NOT_EMPTY, "directory not empty")                          \
  X(-20301, TMV_ERROR_WRITE_FAILED, "nothing could be written")                            \
  X(-20302, TMV_ERROR_END_OF_STREAM, "end of the data")                                    \
  X(-20400, TMV_ERROR_CONNECTION_RESET, "connection reset or broken: drop the connection") \
  X(-20401, TMV_ERROR_CONNECTION_ABORTED, "connection aborted")                            \
  X(-20402, TMV_ERROR_CONNECTION_REFUSED, "connection refused")                            \
  X(-20404, TMV_ERROR_HOST_UNKNOWN, "host name empty or rejected by the resolver")         \
  X(-20406, TMV_ERROR_GET_OPTION_FAILED, "reading a socket option failed")                 \
  X(-20407, TMV_ERROR_SET_OPTION_FAILED, "setting a socket option failed")                 \
  X(-20408, TMV_ERROR_BLOCKING_MODE_FAILED, "changing the blocking mode failed")           \
  X(-20410, TMV_ERROR_LISTEN_FAILED, "listen failed")                                      \
  X(-20412, TMV_ERROR_ADDRESS_IN_USE, "address in use: try another port")                  \
  X(-20413, TMV_ERROR_NETWORK_DOWN, "network down")                                        \
  X(-20414, TMV_ERROR_NETWORK_UNREACHABLE, "network unreachable")                          \
  X(-20415, TMV_ERROR_HOST_UNREACHABLE, "host unreachable")                                \
  X(-20416, TMV_ERROR_NOT_CONNECTED, "not connected")                                      \
  X(-20600, TMV_ERROR_XML_TEXT_OUTSIDE_ROOT, "XML: text outside the root element")         \
  X(-20601, TMV_ERROR_XML_TAG_MISMATCH, "XML: end tag does not match")                     \
  X(-20602, TMV_ERROR_XML_NO_ROOT, "XML: no complete root element")                        \
  X(-20603, TMV_ERROR_XML_MULTIPLE_ROOTS, "XML: a second root element")                    \
  X(-20800, TMV_ERROR_HTTP_INVALID_RESPONSE_LINE, "HTTP: malformed status line")           \
  X(-20801, TMV_ERROR_HTTP_INVALID_REQUEST_LINE, "HTTP: malformed request line")           \
  X(-20802, TMV_ERROR_HTTP_NO_PROXY, "HTTP: no proxy for the URL: connect directly")       \
  X(-20803, TMV_ERROR_HTTP_BODY_NOT_ALLOWED, "HTTP: a GET request with a body")            \
  X(-20804, TMV_ERROR_HTTP_INVALID_HEAD, "HTTP: head breaks framing rules: refuse, close") \
  X(-20805, TMV_ERROR_HTTP_TOO_MANY_REDIRECTS, "HTTP: redirect limit passed")              \
  X(-20806, TMV_ERROR_HTTP_EXCHANGE_FAILED, "HTTP: exchange failed for good")              \
  X(-20807, TMV_ERROR_HTTP_CANNOT_RESEND_BODY, "HTTP: body cannot be rewound for a repeat")

// Bases of the two computed families: an operating-system error e becomes
// TMV_ERROR_ERRNO_BASE - e, or TMV_ERROR_INTERFACE_ERRNO_BASE - e while
// listing network interfaces. The interface family overlaps the HTTP family
// for e >= 100; nothing compares those values.
// clang-format 14 reads the attribute as the start of an initializer list and
// folds the body onto one line.
// clang-format off
#define TMV_RESULT_ENUMERATOR(value, name, text) name = value,
enum [[nodiscard]] TMV_Result : int32_t {
  TMV_RESULT_TABLE(TMV_RESULT_ENUMERATOR)
  TMV_ERROR_INTERFACE_ERRNO_BASE = -20700,
  TMV_ERROR_ERRNO_BASE = -22000,
};
#undef TMV_RESULT_ENUMERATOR
// clang-format on

// An operating-system error number without a named code of its own.
inline TMV_Result TMV_ErrnoResult(int error) {
  return static_cast<TMV_Result>(TMV_ERROR_ERRNO_BASE - error);
}

// A failure while listing the network interfaces.
inline TMV_Result TMV_InterfaceErrnoResult(int error) {
  return static_cast<TMV_Result>(TMV_ERROR_INTERFACE_ERRNO_BASE - error);
}

inline bool TMV_Succeeded(TMV_Result result) { return result == TMV_SUCCESS; }
inline bool TMV_Failed(TMV_Result result) { return result != TMV_SUCCESS; }

// The code's name ("TMV_ERROR_TIMEOUT"); computed codes give
// "TMV_ERROR_ERRNO_BASE" or "TMV_ERROR_INTERFACE_ERRNO_BASE", anything else
// "unknown". Never null.
const char* TMV_ResultName(TMV_Result result);

// A short text for the code; never null.
const char* TMV_ResultText(TMV_Result result);
