// Serving for the connection-task tests: a raw TCP client that sends and
// reads exact bytes (plain POSIX sockets, so it shares no code with what it
// tests), a request handler that answers by path and records every call,
// and a listen task with its task manager on a loopback port. Only for use
// inside the test network namespace.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/http/FRW_HttpListenTask.h"
#include "upnp/http/FRW_HttpTools.h"

namespace quorbel_test {

// "Server" of every answer the loop completes.
constexpr const char* kServerLine = "Server: UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13\r\n";

// A TCP client speaking raw bytes.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to the numeric address (an IPv6 one may carry a zone) from the
  // local address when one is given. receiveBuffer > 0 shrinks the socket's
  // receive buffer first.
  bool Connect(const std::string& address, uint16_t port, const std::string& from = "",
               int receiveBuffer = 0) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* target = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &target) != 0) {
      return false;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(target, freeaddrinfo);
    m_fd = ::socket(target->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    if (receiveBuffer > 0) {
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (!from.empty()) {
      addrinfo* local = nullptr;
      if (getaddrinfo(from.c_str(), "0", &hints, &local) != 0) return false;
      std::unique_ptr<addrinfo, void (*)(addrinfo*)> localOwned(local, freeaddrinfo);
      if (::bind(m_fd, local->ai_addr, local->ai_addrlen) != 0) return false;
    }
    return ::connect(m_fd, target->ai_addr, target->ai_addrlen) == 0;
  }

  // Takes over a connected socket.
  void Adopt(int fd) {
    Close();
    m_fd = fd;
  }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Sends what the socket takes now, without waiting: the count, 0 when it
  // takes nothing, -1 on a failure.
  ssize_t SendSome(const std::string& bytes) {
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
  }

  void ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

  // Bounds what the system holds of the client's sends, so that what Send
  // took is close to what left.
  bool SetSendBuffer(int bytes) {
    return ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
  }

  // Reads exactly count bytes; false when the connection ends or stays
  // silent for the limit first (what came is in bytes).
  bool ReadExactly(size_t count, std::string& bytes, int limitMs = 10000) {
    bytes.clear();
    while (bytes.size() < count) {
      char buffer[65536];
      const size_t want = std::min(sizeof buffer, count - bytes.size());
      const ssize_t n = Receive(buffer, want, limitMs);
      if (n <= 0) return false;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // True when the server closes (orderly or by a reset) before any further
  // byte arrives and within the limit.
  bool WaitForClose(int limitMs = 10000) {
    char byte;
    const ssize_t n = Receive(&byte, 1, limitMs);
    return n == 0 || (n < 0 && m_lastError == ECONNRESET);
  }

  // Reads until the server closes or the limit passes; closed tells which.
  std::string ReadToClose(int limitMs, bool& closed) {
    std::string bytes;
    closed = false;
    for (;;) {
      char buffer[65536];
      const ssize_t n = Receive(buffer, sizeof buffer, limitMs);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || m_lastError == ECONNRESET;
      return bytes;
    }
  }

  // One read of at most count bytes: its count, 0 at the end, -1 on a
  // failure or after limitMs of silence.
  ssize_t Receive(char* data, size_t count, int limitMs) {
    m_lastError = 0;
    pollfd waiter{m_fd, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, limitMs);
    if (ready <= 0) {
      m_lastError = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
    const ssize_t n = ::recv(m_fd, data, count, 0);
    if (n < 0) m_lastError = errno;
    return n;
  }

  // The error of the last failed Receive (ETIMEDOUT after silence).
  int LastError() const { return m_lastError; }

  // The system's figures for the connection (TCP_INFO); false on failure.
  bool GetTcpInfo(tcp_info& info) const {
    info = tcp_info{};
    socklen_t length = sizeof info;
    return ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
  }

  // The local port, to match the server's view of the connection.
  uint16_t LocalPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) {
      return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }

  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  int m_lastError = 0;
};

// Answers by path and records each call as "METHOD /path body", where body
// is the entity's length (and " te=..." when a transfer encoding is left)
// or "-" without an entity.
//   /text        "hello" as text/plain
//   /echo        the request body, or "-" without one
//   /count       the body's length in decimal
//   /undeclared  "abc" from a stream of unknown length
//   /chunked     "hello" in the chunked coding
//   /order       a "Content-Length: 999" and "X-Handler: 1" of its own, then "hello"
//   /http10      "hello" in an HTTP/1.0 answer
//   /404 /403 /500  the failure, after setting "X-Kept: yes"
//   /silent      TMV_ERROR_TERMINATED
//   /big         bigBody bytes of 'b'
//   /whoami      the context's remote and local addresses ("remote local")
//   anything else "ok"
class ScriptedHandler : public TMV_HttpRequestHandler {
 public:
  size_t bigBody = 0;  // set before serving

  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    const std::string path = request.GetUrl().GetPath().GetChars();
    std::string body = "-";
    std::string record = std::string(request.GetMethod().GetChars()) + " " + path + " ";
    TMV_HttpEntity* entity = request.GetEntity();
    if (entity == nullptr) {
      record += "-";
    } else {
      TMV_String text;
      if (TMV_Failed(FRW_HttpTools::GetBodyText(request, text))) text.Clear();
      body.assign(text.GetChars(), text.GetLength());
      record += std::to_string(entity->GetContentLength());
      if (body.size() != entity->GetContentLength()) record += " short";
      if (!entity->GetTransferEncoding().IsEmpty()) {
        record += std::string(" te=") + entity->GetTransferEncoding().GetChars();
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(record);
      m_remotePorts.push_back(context.GetRemoteAddress().GetPort());
    }

    TMV_HttpEntity* out = response.GetEntity();
    if (path == "/echo") return Text(out, body);
    if (path == "/count") return Text(out, entity == nullptr ? "-" : std::to_string(body.size()));
    if (path == "/undeclared") {
      return out->SetInputStream(TMV_InputStreamReference(new TMV_MemoryStream("abc", 3)));
    }
    if (path == "/chunked") {
      TMV_Result result = out->SetTransferEncoding("chunked");
      return TMV_Succeeded(result) ? out->SetInputStream("hello") : result;
    }
    if (path == "/order") {
      TMV_Result result = response.GetHeaders().AddHeader("Content-Length", "999");
      if (TMV_Succeeded(result)) result = response.GetHeaders().AddHeader("X-Handler", "1");
      return TMV_Succeeded(result) ? Text(out, "hello") : result;
    }
    if (path == "/http10") {
      TMV_Result result = response.SetProtocol("HTTP/1.0");
      return TMV_Succeeded(result) ? Text(out, "hello") : result;
    }
    if (path == "/404" || path == "/403" || path == "/500") {
      TMV_Result result = response.GetHeaders().AddHeader("X-Kept", "yes");
      if (TMV_Failed(result)) return result;
      if (path == "/404") return TMV_ERROR_NO_SUCH_ITEM;
      if (path == "/403") return TMV_ERROR_PERMISSION_DENIED;
      return TMV_FAILURE;
    }
    if (path == "/silent") return TMV_ERROR_TERMINATED;
    if (path == "/big") return Text(out, std::string(bigBody, 'b'));
    if (path == "/whoami") {
      const std::string who =
          std::string(context.GetRemoteAddress().ToString().GetChars()) + " " +
          std::to_string(context.GetRemoteAddress().GetIpAddress().GetScopeId()) + " " +
          context.GetLocalAddress().ToString().GetChars();
      return Text(out, who);
    }
    if (path == "/text") return Text(out, "hello");
    return Text(out, "ok");
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<uint16_t> RemotePorts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remotePorts;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_remotePorts.clear();
  }

 private:
  static TMV_Result Text(TMV_HttpEntity* entity, const std::string& text) {
    TMV_Result result = entity->SetContentType("text/plain");
    if (TMV_Failed(result)) return result;
    return entity->SetInputStream(text.data(), static_cast<uint32_t>(text.size()));
  }

  std::mutex m_mutex;                   // guards the two lists
  std::vector<std::string> m_calls;     // guarded by m_mutex
  std::vector<uint16_t> m_remotePorts;  // guarded by m_mutex
};

// The exact answer of the loop to a handler's text body.
inline std::string TextAnswer(const std::string& body, bool closes = false) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/plain\r\n" + (closes ? "Connection: close\r\n" : "") +
         kServerLine + "\r\n" + body;
}

// A listen task and its task manager serving the handler on a port of the
// address; the manager holds 100 tasks, as the device's server does, unless
// told otherwise. Unless told to wait, the task starts at once; otherwise
// the socket listens and Start starts the task.
class ListeningServer {
 public:
  ListeningServer(TMV_HttpRequestHandler& handler, const FRW_HttpListenConfig& config,
                  const char* address = "127.0.0.1", int32_t maxTasks = 100, bool startNow = true)
      : m_manager(new FRW_TaskManager(maxTasks)) {
    TMV_IpAddress ip;
    m_ok = TMV_Succeeded(ip.Parse(address));
    m_socket.reset(new TMV_TcpServerSocket(TMV_SOCKET_FLAG_CANCELLABLE, ip.IsIpv6()));
    m_ok = m_ok && TMV_Succeeded(m_socket->Bind(TMV_SocketAddress(ip, 0), true)) &&
           TMV_Succeeded(m_socket->Listen(64));
    TMV_SocketInfo info;
    if (m_ok && TMV_Succeeded(m_socket->GetInfo(info))) m_port = info.localAddress.GetPort();
    m_task = new FRW_HttpListenTask(&handler, m_socket.get(), false);
    m_task->SetConfig(config);
    m_peers = m_task->GetPeerLimit();
    m_served = m_task->GetServedConnections();
    m_bodyBudget = m_task->GetBodyBudget();
    if (startNow) Start();
  }

  // Starts the listen task (once); the manager owns it from then on.
  void Start() {
    if (m_task == nullptr) return;
    FRW_HttpListenTask* task = m_task;
    m_task = nullptr;
    if (!m_ok) {
      delete task;
      return;
    }
    m_ok = TMV_Succeeded(m_manager->StartTask(task, nullptr, true));
  }
  // Stops every task (the listen task and each connection) before the
  // socket goes.
  ~ListeningServer() { Stop(); }

  void Stop() {
    if (m_manager != nullptr) (void)m_manager->StopAllTasks();  // always 0
    m_manager.reset();
    delete m_task;  // never started
    m_task = nullptr;
  }

  bool IsServing() const { return m_ok && m_port != 0; }
  // The listening socket; its settings before Start are what connections
  // completed before the loop runs take.
  TMV_TcpServerSocket& Listener() { return *m_socket; }
  uint16_t Port() const { return m_port; }
  FRW_HttpPeerLimit& Peers() { return *m_peers; }
  FRW_HttpServedConnections& Served() { return *m_served; }
  FRW_HttpRequestBodyBudget& BodyBudget() { return *m_bodyBudget; }

 private:
  std::unique_ptr<TMV_TcpServerSocket> m_socket;
  std::unique_ptr<FRW_TaskManager> m_manager;
  FRW_HttpListenTask* m_task = nullptr;  // until Start gives it to the manager
  TMV_Reference<FRW_HttpPeerLimit> m_peers;
  TMV_Reference<FRW_HttpServedConnections> m_served;
  TMV_Reference<FRW_HttpRequestBodyBudget> m_bodyBudget;
  uint16_t m_port = 0;
  bool m_ok = false;
};

}  // namespace quorbel_test
