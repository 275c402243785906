// The SSDP datagrams the running program sends to the IPv4 group, heard
// from the peer namespace: for tests that wait on its announcements.
// Header-only; used inside scripts/in-test-netns.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"

namespace quorbel_test {

// Every SSDP datagram sent to the IPv4 group on the peer's link, heard by
// a socket in the peer namespace.
class GroupListener {
 public:
  GroupListener() {
    std::thread peer([&] {
      int ns = open(TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
      close(ns);
      m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int yes = 1;
      setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(1900);
      if (bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
      ip_mreq group{};
      inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
      inet_pton(AF_INET, "10.77.0.2", &group.imr_interface);
      m_joined = setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    });
    peer.join();
    m_thread = std::thread([this] { Listen(); });
  }
  ~GroupListener() {
    m_stop = true;
    m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  bool joined() const { return m_joined; }
  std::string All() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    for (const std::string& one : m_heard) all += one.substr(0, 400) + "----\n";
    return all;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_heard.size();
  }
  // The index of the first datagram heard from the index on that holds
  // every text, or npos.
  size_t Find(size_t from, const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = from; i < m_heard.size(); ++i) {
      bool all = true;
      for (const std::string& text : texts) all = all && m_heard[i].find(text) != std::string::npos;
      if (all) return i;
    }
    return std::string::npos;
  }
  // Whether a datagram heard from the index on holds every text.
  bool Heard(size_t from, const std::vector<std::string>& texts) {
    return Find(from, texts) != std::string::npos;
  }

 private:
  void Listen() {
    while (!m_stop && m_fd >= 0) {
      pollfd ready{m_fd, POLLIN, 0};
      if (poll(&ready, 1, 50) != 1) continue;
      char buffer[2048];
      ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      std::lock_guard<std::mutex> hold(m_lock);
      m_heard.emplace_back(buffer, static_cast<size_t>(got));
    }
  }

  int m_fd = -1;
  bool m_joined = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_heard;  // guarded by m_lock
};

}  // namespace quorbel_test
