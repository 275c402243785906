// Event subscribers in the peer namespace for the whole-receiver tests: a
// thread that runs there, and a NOTIFY receiver that answers each event.
// Header-only; used inside scripts/in-test-netns.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"

namespace quorbel_test {

// Runs the function on a thread in the peer namespace; sockets made there
// stay in it.
inline void OnPeerThread(const std::function<void()>& function) {
  std::thread peer([&] {
    int fd = open(TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int entered = setns(fd, CLONE_NEWNET);
    close(fd);
    ASSERT_EQ(0, entered) << std::strerror(errno);
    function();
  });
  peer.join();
}

// A NOTIFY receiver in the peer namespace: answers each with 200 and keeps
// the bodies with the time they came.
class NotifySink {
 public:
  explicit NotifySink(uint16_t port) {
    OnPeerThread([&] {
      m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int yes = 1;
      setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(port);
      inet_pton(AF_INET, "10.77.0.2", &at.sin_addr);
      ASSERT_EQ(0, bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at));
      ASSERT_EQ(0, listen(m_listener, 16));
    });
    m_thread = std::thread([this] { Serve(); });
  }
  ~NotifySink() {
    m_stop = true;
    m_thread.join();
    close(m_listener);
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bodies;
  }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd ready{m_listener, POLLIN, 0};
      if (poll(&ready, 1, 50) != 1) continue;
      int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      size_t length = std::string::npos;
      while (true) {
        pollfd more{connection, POLLIN, 0};
        if (poll(&more, 1, 2000) != 1) break;
        ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
        size_t head = request.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        if (length == std::string::npos) {
          size_t at = request.find("ONTENT-LENGTH:");
          if (at == std::string::npos) at = request.find("ontent-Length:");
          length = at == std::string::npos ? 0 : std::strtoul(&request[at + 14], nullptr, 10);
        }
        if (request.size() >= head + 4 + length) {
          {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bodies.push_back(request.substr(head + 4));
          }
          const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
          break;
        }
      }
      close(connection);
    }
  }

  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_bodies;  // guarded by m_lock
};

}  // namespace quorbel_test
