// A raw TCP peer for HTTP client tests: it listens on a loopback port and
// runs a script on each connection it accepts, reading requests and writing
// whatever bytes the script says, so tests can play servers and proxies that
// misbehave. Plain POSIX sockets on purpose: the peer must not share code
// with what it tests. Only for use inside the test network namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorbel_test {

// One accepted connection, handed to the script on a thread of its own.
class PeerConnection {
 public:
  PeerConnection(int fd, int index) : m_fd(fd), m_index(index) {}
  ~PeerConnection() { Close(); }

  // The connection's number, from 0 in the order accepted.
  int GetIndex() const { return m_index; }

  // Reads one request: the head up to its empty line, then a body by its
  // Content-Length or its chunks (decoded). False when the connection ends
  // or stays silent for the limit first. The raw bytes are kept in raw.
  bool ReadRequest(std::string& head, std::string& body, std::string* raw = nullptr,
                   int limitMs = 10000) {
    head.clear();
    body.clear();
    size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(limitMs)) return false;
    }
    head = m_pending.substr(0, end + 4);
    m_pending.erase(0, end + 4);
    std::string wire = head;
    std::string lower = Lower(head);
    size_t length = lower.find("\r\ncontent-length:");
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      while (true) {
        std::string line;
        if (!ReadLine(line, limitMs, wire)) return false;
        size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) {
          if (!ReadLine(line, limitMs, wire)) return false;  // the empty trailer
          break;
        }
        std::string data;
        if (!ReadBytes(size + 2, data, limitMs)) return false;
        wire += data;
        body += data.substr(0, size);
      }
    } else if (length != std::string::npos) {
      size_t count = std::strtoul(head.c_str() + length + 17, nullptr, 10);
      std::string data;
      if (!ReadBytes(count, data, limitMs)) return false;
      wire += data;
      body = data;
    }
    if (raw != nullptr) *raw = wire;
    return true;
  }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Waits until the other end closes; false when it stays open for the
  // limit or data arrives instead.
  bool WaitForClose(int limitMs = 10000) {
    if (!m_pending.empty()) return false;
    char byte;
    pollfd waiter{m_fd, POLLIN, 0};
    if (::poll(&waiter, 1, limitMs) <= 0) return false;
    ssize_t n = ::recv(m_fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Half-closes: the client reads the end of the stream.
  void Shutdown() { ::shutdown(m_fd, SHUT_WR); }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger option{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    Close();
  }
  void Close() {
    int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  // For the peer's destructor: wakes a script blocked on the connection.
  void Interrupt() {
    int fd = m_fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  bool Fill(int limitMs) {
    pollfd waiter{m_fd, POLLIN, 0};
    if (::poll(&waiter, 1, limitMs) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    m_pending.append(buffer, static_cast<size_t>(n));
    return true;
  }

  bool ReadLine(std::string& line, int limitMs, std::string& wire) {
    size_t end;
    while ((end = m_pending.find("\r\n")) == std::string::npos) {
      if (!Fill(limitMs)) return false;
    }
    line = m_pending.substr(0, end);
    wire += m_pending.substr(0, end + 2);
    m_pending.erase(0, end + 2);
    return true;
  }

  bool ReadBytes(size_t count, std::string& data, int limitMs) {
    while (m_pending.size() < count) {
      if (!Fill(limitMs)) return false;
    }
    data = m_pending.substr(0, count);
    m_pending.erase(0, count);
    return true;
  }

  std::atomic<int> m_fd;
  int m_index;
  std::string m_pending;
};

class ScriptedHttpPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // Listens on 127.0.0.1 (or ::1) with an ephemeral port; each accepted
  // connection runs the script on its own thread and is closed when the
  // script returns.
  explicit ScriptedHttpPeer(Script script, bool ipv6 = false) : m_script(std::move(script)) {
    m_listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      socklen_t size = sizeof address;
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
      m_port = ntohs(address.sin6_port);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      socklen_t size = sizeof address;
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
      m_port = ntohs(address.sin_port);
    }
    ::listen(m_listener, 64);
    m_acceptor = std::thread([this] { AcceptLoop(); });
  }

  ~ScriptedHttpPeer() {
    m_stop = true;
    m_acceptor.join();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto& connection : m_connections) connection->Interrupt();
    }
    for (std::thread& thread : m_threads) thread.join();
    ::close(m_listener);
  }

  uint16_t GetPort() const { return m_port; }
  int GetConnectionCount() const { return m_accepted.load(); }
  // How many scripts have returned (and closed their connection).
  int GetFinishedCount() const { return m_finished.load(); }

  // What the scripts record; any script thread may add.
  void Record(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(text);
  }
  std::vector<std::string> GetRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
  }

 private:
  void AcceptLoop() {
    while (!m_stop) {
      pollfd waiter{m_listener, POLLIN, 0};
      if (::poll(&waiter, 1, 20) <= 0) continue;
      int fd = ::accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      int index = m_accepted++;
      auto connection = std::make_shared<PeerConnection>(fd, index);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_connections.push_back(connection);
      m_threads.emplace_back([this, connection] {
        m_script(*connection);
        connection->Close();
        ++m_finished;
      });
    }
  }

  Script m_script;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_finished{0};
  std::thread m_acceptor;
  std::mutex m_mutex;  // guards the three vectors below
  std::vector<std::shared_ptr<PeerConnection>> m_connections;
  std::vector<std::thread> m_threads;
  std::vector<std::string> m_records;
};

}  // namespace quorbel_test
