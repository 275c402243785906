// Helpers for the socket tests: loopback addresses of both families, a
// connected TCP pair made through the runtime's own sockets, a raw
// descriptor pair for the descriptor records, and a blocking call on a
// thread of its own.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/tests/support/TestAddresses.h"
#include "runtime/tests/support/Wait.h"

namespace quorbel_test {

// A family to run a socket test in, named for the test's parameter.
struct SocketFamily {
  const char* name;
  bool ipv6;
  const char* loopback;
};

inline const SocketFamily kSocketFamilies[] = {
    {"IPv4", false, "127.0.0.1"},
    {"IPv6", true, "::1"},
};

// Names the parameter in test listings instead of dumping its bytes.
inline void PrintTo(const SocketFamily& family, std::ostream* out) { *out << family.name; }

inline std::string SocketFamilyName(const testing::TestParamInfo<SocketFamily>& info) {
  return info.param.name;
}

inline TMV_SocketInfo InfoOf(TMV_SocketInterface& socket) {
  TMV_SocketInfo info;
  EXPECT_EQ(TMV_SUCCESS, socket.GetInfo(info));
  return info;
}

inline uint16_t LocalPort(TMV_SocketInterface& socket) {
  return InfoOf(socket).localAddress.GetPort();
}

// A listening server on the family's loopback address (port 0), a client
// connected to it and the server's side of that connection.
struct TcpConnection {
  std::unique_ptr<TMV_TcpServerSocket> server;
  std::unique_ptr<TMV_TcpClientSocket> client;
  std::unique_ptr<TMV_Socket> accepted;
};

// Fails the calling test (check with HasFatalFailure) when a step fails.
inline TcpConnection ConnectOverLoopback(const SocketFamily& family,
                                         int32_t flags = TMV_SOCKET_FLAG_CANCELLABLE) {
  TcpConnection connection;
  connection.server.reset(new TMV_TcpServerSocket(flags, family.ipv6));
  EXPECT_EQ(TMV_SUCCESS, connection.server->Bind(MakeAddress(family.loopback, 0), true));
  EXPECT_EQ(TMV_SUCCESS, connection.server->Listen(5));
  connection.client.reset(new TMV_TcpClientSocket(flags, family.ipv6));
  EXPECT_EQ(TMV_SUCCESS, connection.client->Connect(
                             MakeAddress(family.loopback, LocalPort(*connection.server)), 5000));
  TMV_Socket* accepted = nullptr;
  EXPECT_EQ(TMV_SUCCESS, connection.server->WaitForNewClient(accepted, 5000, flags));
  connection.accepted.reset(accepted);
  if (accepted == nullptr) ADD_FAILURE() << "no connection accepted";
  return connection;
}

inline TMV_InputStreamReference InputOf(TMV_SocketInterface& socket) {
  TMV_InputStreamReference stream;
  EXPECT_EQ(TMV_SUCCESS, socket.GetInputStream(stream));
  return stream;
}

inline TMV_OutputStreamReference OutputOf(TMV_SocketInterface& socket) {
  TMV_OutputStreamReference stream;
  EXPECT_EQ(TMV_SUCCESS, socket.GetOutputStream(stream));
  return stream;
}

// Reads exactly count bytes, or what came before the failure.
inline std::string ReadBytes(TMV_InputStream& stream, size_t count) {
  std::string bytes(count, '\0');
  EXPECT_EQ(TMV_SUCCESS, stream.ReadFully(&bytes[0], static_cast<uint32_t>(count)));
  return bytes;
}

// Owns a descriptor until it is handed on.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// A connected AF_UNIX stream pair: one end for a descriptor record, one for
// the peer.
struct StreamPair {
  StreamPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      mine = fds[0];
      peer.reset(fds[1]);
    }
  }
  int mine = -1;  // handed to a record, which closes it
  Fd peer;
};

// Bounds a call that should end, so a fault fails the test instead of
// hanging it. Not a timing assertion.
constexpr std::chrono::seconds kHangBound(10);

// A blocking call run on a thread of its own, with what a test needs to see
// that it blocks and to cancel it by thread.
class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<TMV_Result()> call) {
    m_result = std::async(std::launch::async, [this, call] {
      m_threadId = static_cast<uint64_t>(pthread_self());
      m_tid = static_cast<pid_t>(syscall(SYS_gettid));
      return call();
    });
  }
  // The call must end before its captures go.
  ~BackgroundCall() {
    if (m_result.valid()) m_result.wait();
  }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  bool HasEnded() const {
    return m_result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }

  // Waits until the thread sleeps, which once it has started the call means
  // it is blocked in it.
  void WaitUntilBlocked() {
    ASSERT_TRUE(WaitUntil([&] {
      const pid_t tid = m_tid;
      return HasEnded() || (tid != 0 && IsThreadSleeping(tid));
    }));
    ASSERT_FALSE(HasEnded()) << "the call ended by itself";
  }

  // The call's result; a failure of the test when it does not end, after
  // which unblock, when given, must end it (by cancelling what it waits on).
  TMV_Result Finish(const std::function<void()>& unblock = nullptr) {
    if (m_result.wait_for(kHangBound) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end";
      if (!unblock) return TMV_FAILURE;
      unblock();
    }
    return m_result.get();
  }

  uint64_t ThreadId() const { return m_threadId; }

 private:
  std::atomic<uint64_t> m_threadId{0};
  std::atomic<pid_t> m_tid{0};
  std::future<TMV_Result> m_result;
};

}  // namespace quorbel_test
