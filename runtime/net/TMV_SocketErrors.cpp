#include "runtime/net/TMV_SocketErrors.h"

#include <cerrno>

TMV_Result TMV_MapSocketErrorCode(int error) {
  switch (error) {
    case EINTR:
      return TMV_ERROR_INTERRUPTED;
    case EAGAIN:
    case EINPROGRESS:
      return TMV_ERROR_WOULD_BLOCK;
    case EACCES:
      return TMV_ERROR_PERMISSION_DENIED;
    // A broken pipe and a reset network mean the same to a caller as a reset
    // by the peer: the connection is gone.
    case EPIPE:
    case ENETRESET:
    case ECONNRESET:
      return TMV_ERROR_CONNECTION_RESET;
    case EADDRINUSE:
      return TMV_ERROR_ADDRESS_IN_USE;
    case ENETDOWN:
      return TMV_ERROR_NETWORK_DOWN;
    case ENETUNREACH:
      return TMV_ERROR_NETWORK_UNREACHABLE;
    case ECONNABORTED:
      return TMV_ERROR_CONNECTION_ABORTED;
    case ENOTCONN:
      return TMV_ERROR_NOT_CONNECTED;
    case ETIMEDOUT:
      return TMV_ERROR_TIMEOUT;
    case ECONNREFUSED:
      return TMV_ERROR_CONNECTION_REFUSED;
    case EHOSTUNREACH:
      return TMV_ERROR_HOST_UNREACHABLE;
    default:
      return TMV_ErrnoResult(error);
  }
}
