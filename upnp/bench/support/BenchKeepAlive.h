// What the keep-alive benchmarks share: a client connection that sends one
// request at a time and reads its whole answer, and a percentile of the
// measured times. Header-only; benchmarks run inside scripts/in-test-netns.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorbel_bench {

// A kept-alive connection to 127.0.0.1 from its own loopback address
// (127.0.0.2 for index 1, and on), so that each client counts as another
// host for the server's per-host connection limit.
class KeepAliveClient {
 public:
  KeepAliveClient(int index, uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    const int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(index));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    m_connected = bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~KeepAliveClient() {
    if (m_fd >= 0) close(m_fd);
  }
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  bool IsConnected() const { return m_connected; }

  // One request and its whole answer, which must be a 200 with a length.
  bool RoundTrip(const std::string& request) {
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    m_pending.clear();
    size_t end = std::string::npos;
    size_t total = 0;
    for (;;) {
      char buffer[4096];
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      m_pending.append(buffer, static_cast<size_t>(n));
      if (end == std::string::npos) {
        end = m_pending.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (m_pending.compare(0, 13, "HTTP/1.1 200 ") != 0) return false;
        const size_t length = m_pending.find("Content-Length: ");
        if (length == std::string::npos || length > end) return false;
        total = end + 4 + std::strtoul(m_pending.c_str() + length + 16, nullptr, 10);
      }
      if (m_pending.size() >= total) return m_pending.size() == total;
    }
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  std::string m_pending;
};

// The value below which the given fraction of the times lie; reorders them.
inline double Percentile(std::vector<double>& times, double fraction) {
  if (times.empty()) return 0;
  const size_t at = std::min(times.size() - 1, static_cast<size_t>(fraction * times.size()));
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(at), times.end());
  return times[at];
}

}  // namespace quorbel_bench
