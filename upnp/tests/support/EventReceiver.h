// A control point's end of GENA for tests and benchmarks: the runtime's own
// HTTP server taking NOTIFY requests, each connection served on a thread of
// its own (many subscribers keep their connections at once), recording
// every request whole and answering with a status the test chooses.
// Header-only, so that the benchmark needs no test library. Only for use
// inside the test network namespace.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/http/TMV_HttpResponder.h"
#include "runtime/http/TMV_HttpServer.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_DataBuffer.h"

namespace quorbel_test {

// One request as the receiver took it.
struct ReceivedRequest {
  std::string method;
  std::string path;                                          // request string: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  uint16_t remotePort = 0;
  std::chrono::steady_clock::time_point at;

  // The value of the first header of that name (letter case ignored), or
  // "<none>".
  std::string Header(const std::string& name) const {
    for (const auto& header : headers) {
      if (TMV_String(header.first.c_str()).Compare(name.c_str(), true) == 0) return header.second;
    }
    return "<none>";
  }
};

class EventReceiver {
 public:
  // Listens on the address (an IPv4 or IPv6 literal) with a port of its
  // own, in the network namespace of the calling thread.
  explicit EventReceiver(const char* address) : m_handler(*this) {
    TMV_IpAddress listen;
    m_ok = TMV_Succeeded(listen.Parse(address));
    m_server.reset(new TMV_HttpServer(listen, 0, TMV_SOCKET_FLAG_CANCELLABLE));
    m_ok = m_ok && TMV_Succeeded(m_server->AddRequestHandler(&m_handler, "/", true));
    m_ok = m_ok && TMV_Succeeded(m_server->Bind());
    m_host = listen.ToUrlHost();
    if (m_ok) m_acceptor = std::thread([this] { AcceptLoop(); });
  }

  // Set the flag, cancel the listening socket and every connection, join.
  ~EventReceiver() {
    m_stop = true;
    if (m_acceptor.joinable()) {
      (void)m_server->Abort();
      m_acceptor.join();
    }
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& client : m_clients) (void)client->Cancel(true);
      threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
  }

  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  bool IsListening() const { return m_ok; }
  uint16_t GetPort() const { return m_server->GetPort(); }
  std::string Url(const std::string& path = "/event") const {
    return "http://" + std::string(m_host.GetChars()) + ":" + std::to_string(GetPort()) + path;
  }

  // The status of every answer from now on (200 at first).
  void SetStatus(int status) { m_status = status; }

  std::vector<ReceivedRequest> Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
  }
  // Waits until count requests have come; false when the limit passes
  // first.
  bool WaitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_received.size() >= count; });
  }
  // Forgets the requests taken so far.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
  }

 private:
  static constexpr int32_t kPollMs = 50;
  static constexpr int32_t kIoMs = 30000;

  class Handler : public TMV_HttpRequestHandler {
   public:
    explicit Handler(EventReceiver& receiver) : m_receiver(receiver) {}
    TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                             TMV_HttpResponse& response) override {
      ReceivedRequest received;
      received.method = request.GetMethod().GetChars();
      received.path = request.GetUrl().ToRequestString().GetChars();
      for (const TMV_HttpHeader* header : request.GetHeaders().GetHeaders()) {
        received.headers.emplace_back(header->GetName().GetChars(), header->GetValue().GetChars());
      }
      if (request.GetEntity() != nullptr) {
        TMV_DataBuffer body;
        const TMV_Result loaded = request.GetEntity()->Load(body);
        if (TMV_Failed(loaded)) return loaded;
        received.body.assign(reinterpret_cast<const char*>(body.GetData()), body.GetDataSize());
      }
      received.remotePort = context.GetRemoteAddress().GetPort();
      received.at = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> lock(m_receiver.m_mutex);
        m_receiver.m_received.push_back(std::move(received));
      }
      m_receiver.m_changed.notify_all();
      const int status = m_receiver.m_status.load();
      TMV_Result result = response.SetStatus(status, status == 200 ? "OK" : "Refused");
      if (TMV_Succeeded(result)) result = response.SetProtocol("HTTP/1.1");
      // An empty body of known length: the connection can carry the next
      // NOTIFY.
      if (TMV_Succeeded(result)) response.GetEntity()->SetContentLength(0);
      return result;
    }

   private:
    EventReceiver& m_receiver;
  };

  void AcceptLoop() {
    while (!m_stop) {
      TMV_Socket* accepted = nullptr;
      if (TMV_Failed(m_server->GetListeningSocket().WaitForNewClient(
              accepted, kPollMs, TMV_SOCKET_FLAG_CANCELLABLE)) ||
          accepted == nullptr) {
        continue;
      }
      std::shared_ptr<TMV_Socket> client(accepted);
      // Long waits: a request may come in pieces on a loaded machine; the
      // end cancels every connection instead.
      (void)client->SetReadTimeout(kIoMs);
      (void)client->SetWriteTimeout(kIoMs);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) return;
      m_clients.push_back(client);
      m_threads.emplace_back([this, client] {
        Serve(*client);
        // Closed once the last copy goes, the thread's own.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.erase(std::find(m_clients.begin(), m_clients.end(), client));
      });
    }
  }

  // Serves the connection's requests until it closes, fails, or the
  // receiver ends.
  void Serve(TMV_Socket& client) {
    TMV_SocketInfo info;
    TMV_InputStreamReference input;
    TMV_OutputStreamReference output;
    if (TMV_Failed(client.GetInfo(info)) || TMV_Failed(client.GetInputStream(input)) ||
        TMV_Failed(client.GetOutputStream(output))) {
      return;
    }
    const TMV_HttpRequestContext context(&info.localAddress, &info.remoteAddress);
    TMV_HttpResponder responder(input, output);
    while (!m_stop) {
      bool keepAlive = false;
      const TMV_Result result = m_server->RespondToClient(responder, context, &keepAlive);
      if (TMV_Failed(result) || !keepAlive) return;
    }
  }

  Handler m_handler;
  std::unique_ptr<TMV_HttpServer> m_server;
  TMV_String m_host;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_status{200};
  std::thread m_acceptor;
  std::mutex m_mutex;  // guards the three vectors below
  std::condition_variable m_changed;
  std::vector<std::shared_ptr<TMV_Socket>> m_clients;
  std::vector<std::thread> m_threads;
  std::vector<ReceivedRequest> m_received;
};

}  // namespace quorbel_test
