#include "runtime/net/TMV_SocketErrors.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SocketErrors, maps_each_errno_to_its_result) {
  struct Row {
    int line;
    int error;
    int32_t expected;  // a raw number where it pins the value
  };
  const Row rows[] = {
      {__LINE__, EINTR, TMV_ERROR_INTERRUPTED},
      {__LINE__, EAGAIN, TMV_ERROR_WOULD_BLOCK},
      {__LINE__, EWOULDBLOCK, TMV_ERROR_WOULD_BLOCK},
      {__LINE__, EINPROGRESS, TMV_ERROR_WOULD_BLOCK},
      {__LINE__, EACCES, TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, EPIPE, TMV_ERROR_CONNECTION_RESET},
      {__LINE__, ENETRESET, TMV_ERROR_CONNECTION_RESET},
      {__LINE__, ECONNRESET, -20400},
      {__LINE__, EADDRINUSE, TMV_ERROR_ADDRESS_IN_USE},
      {__LINE__, ENETDOWN, TMV_ERROR_NETWORK_DOWN},
      {__LINE__, ENETUNREACH, TMV_ERROR_NETWORK_UNREACHABLE},
      {__LINE__, ECONNABORTED, TMV_ERROR_CONNECTION_ABORTED},
      {__LINE__, ENOTCONN, TMV_ERROR_NOT_CONNECTED},
      {__LINE__, ETIMEDOUT, TMV_ERROR_TIMEOUT},
      {__LINE__, ECONNREFUSED, -20402},
      {__LINE__, EHOSTUNREACH, TMV_ERROR_HOST_UNREACHABLE},
      // Everything else keeps its number in the errno family.
      {__LINE__, EBADF, -(22000 + 9)},
      {__LINE__, EINVAL, -(22000 + EINVAL)},
      {__LINE__, ENOBUFS, -(22000 + ENOBUFS)},
      {__LINE__, EMFILE, -(22000 + EMFILE)},
      {__LINE__, 0, -22000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.expected, TMV_MapSocketErrorCode(row.error)) << "row at line " << row.line;
  }
}

}  // namespace
