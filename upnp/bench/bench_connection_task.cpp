// Keep-alive round trips through the device's connection tasks on loopback:
// an accept task and one connection task per client, a handler that answers
// at once, and raw-socket clients that send a request and read its whole
// answer, one after the other. With one client this is the floor under
// every SOAP action's latency; with 20 clients, each from an address of its
// own (127.0.0.2 to 127.0.0.21), it is the device serving a busy LAN.
// Reports requests per second (items_per_second) and the round trip's p50
// and p99 in microseconds. Only ever listens and connects on 127.0.0.0/8.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/net/TMV_Socket.h"
#include "upnp/bench/support/BenchKeepAlive.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/http/FRW_HttpListenTask.h"

namespace {

const std::string kRequest = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class TrivialHandler : public TMV_HttpRequestHandler {
 public:
  TMV_Result SetupResponse(TMV_HttpRequest&, const TMV_HttpRequestContext&,
                           TMV_HttpResponse& response) override {
    TMV_HttpEntity* entity = response.GetEntity();
    TMV_Result result = entity->SetContentType("text/plain");
    return TMV_Succeeded(result) ? entity->SetInputStream("ok") : result;
  }
};

// The accept task and its manager on 127.0.0.1, for the whole process.
class Server {
 public:
  static Server& Get() {
    static Server* server = new Server();  // serves until the process ends
    return *server;
  }
  bool IsServing() const { return m_port != 0; }
  uint16_t Port() const { return m_port; }

 private:
  Server() : m_socket(TMV_SOCKET_FLAG_CANCELLABLE, false), m_manager(new FRW_TaskManager(100)) {
    if (TMV_Failed(m_socket.Bind(TMV_SocketAddress(TMV_IpAddress::Loopback, 0), true)) ||
        TMV_Failed(m_socket.Listen(64))) {
      return;
    }
    TMV_SocketInfo info;
    if (TMV_Failed(m_socket.GetInfo(info))) return;
    auto* task = new FRW_HttpListenTask(&m_handler, &m_socket, false);
    if (TMV_Succeeded(m_manager->StartTask(task, nullptr, true))) {
      m_port = info.localAddress.GetPort();
    }
  }

  TrivialHandler m_handler;
  TMV_TcpServerSocket m_socket;
  std::unique_ptr<FRW_TaskManager> m_manager;
  uint16_t m_port = 0;
};

using quorbel_bench::KeepAliveClient;

// Round-trip times of every client of one run, in microseconds.
std::mutex g_lock;
std::vector<double> g_times;  // guarded by g_lock
int g_finished = 0;           // guarded by g_lock; clients done in this run

using quorbel_bench::Percentile;

void BM_KeepAliveRoundTrip(benchmark::State& state) {
  Server& server = Server::Get();
  if (!server.IsServing()) {
    state.SkipWithError("cannot serve on 127.0.0.1");
    return;
  }
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_times.clear();
    g_finished = 0;
  }
  KeepAliveClient client(1 + state.thread_index(), server.Port());
  if (!client.IsConnected()) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!client.RoundTrip(kRequest)) {
      state.SkipWithError("exchange failed");
      break;
    }
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard<std::mutex> lock(g_lock);
  g_times.insert(g_times.end(), times.begin(), times.end());
  // Counters are summed over the clients: only the last one to finish,
  // which sees every time, reports the percentiles.
  if (++g_finished == state.threads()) {
    state.counters["p50_us"] = Percentile(g_times, 0.50);
    state.counters["p99_us"] = Percentile(g_times, 0.99);
  } else {
    state.counters["p50_us"] = 0;
    state.counters["p99_us"] = 0;
  }
}
BENCHMARK(BM_KeepAliveRoundTrip)->Threads(1)->Threads(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::RoundTripFigure;
    quorbel_bench::SummaryLine("Connection task keep-alive, 1 client",
                               RoundTripFigure(runs, "BM_KeepAliveRoundTrip/real_time/threads:1"));
    quorbel_bench::SummaryLine("Connection task keep-alive, 20 clients",
                               RoundTripFigure(runs, "BM_KeepAliveRoundTrip/real_time/threads:20"));
  });
}
