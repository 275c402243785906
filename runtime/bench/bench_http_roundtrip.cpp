// Request round trips between the runtime's HTTP client and its server over
// one kept-alive loopback connection: the cost of an exchange as a control
// point's action or an event notification pays it. The server only ever
// listens on 127.0.0.1. Besides the mean, each run reports the median (p50)
// and the 99th percentile (p99) of its round trips in microseconds: a wake-up
// that comes late shows in the tail, not in the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/http/TMV_HttpServer.h"
#include "runtime/streams/TMV_DataBuffer.h"

namespace {

constexpr int32_t kTimeoutMs = 10000;

// Answers with the request body, or with a short text when there is none,
// in HTTP/1.1 so that the connection stays open.
class EchoHandler : public TMV_HttpRequestHandler {
 public:
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext&,
                           TMV_HttpResponse& response) override {
    TMV_Result result = response.SetProtocol("HTTP/1.1");
    TMV_HttpEntity* entity = response.GetEntity();
    if (TMV_Succeeded(result)) result = entity->SetContentType("text/plain");
    if (TMV_Failed(result)) return result;
    if (request.GetEntity() == nullptr) return entity->SetInputStream("ok");
    TMV_DataBuffer body;
    result = request.GetEntity()->Load(body);
    if (TMV_Failed(result)) return result;
    return entity->SetInputStream(body.GetData(), body.GetDataSize());
  }
};

// A server serving on its own thread for the life of one benchmark.
class LoopbackServer {
 public:
  LoopbackServer() : m_server(TMV_IpAddress::Loopback, 0, TMV_SOCKET_FLAG_CANCELLABLE) {
    // Settings that are only stored and a handler with its path: always 0.
    (void)m_server.SetTimeouts(-1, kTimeoutMs);
    (void)m_server.SetKeepAliveTimeout(kTimeoutMs);
    (void)m_server.AddRequestHandler(&m_handler, "/", true);
    m_bound = TMV_Succeeded(m_server.Bind());
    // The loop ends cancelled when the destructor aborts it.
    if (m_bound) m_thread = std::thread([this] { (void)m_server.Loop(true); });
  }
  ~LoopbackServer() {
    (void)m_server.Abort();  // a failure leaves nothing to do but the join
    if (m_thread.joinable()) m_thread.join();
  }

  bool IsBound() const { return m_bound; }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(m_server.GetPort()) + path;
  }

 private:
  EchoHandler m_handler;
  TMV_HttpServer m_server;
  bool m_bound = false;
  std::thread m_thread;
};

// Times each round trip of a run and reports the percentiles as counters.
class RoundTripTimes {
 public:
  explicit RoundTripTimes(benchmark::State& state) : m_state(state) {
    m_samples.reserve(static_cast<size_t>(state.max_iterations));
  }
  ~RoundTripTimes() {
    if (m_samples.empty()) return;
    std::sort(m_samples.begin(), m_samples.end());
    m_state.counters["p50_us"] = Percentile(50);
    m_state.counters["p99_us"] = Percentile(99);
  }

  void Start() { m_start = Clock::now(); }
  void Stop() {
    m_samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - m_start).count());
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Nearest rank on the sorted samples.
  double Percentile(size_t percent) const {
    size_t rank = (m_samples.size() * percent + 99) / 100;
    return m_samples[rank == 0 ? 0 : rank - 1];
  }

  benchmark::State& m_state;
  std::vector<double> m_samples;
  Clock::time_point m_start;
};

// Reads the body to its end, which hands the connection back to the pool.
bool Finish(TMV_HttpResponse* response) {
  std::unique_ptr<TMV_HttpResponse> owned(response);
  if (owned->GetStatusCode() != 200) return false;
  TMV_DataBuffer body;
  return owned->GetEntity() == nullptr || TMV_Succeeded(owned->GetEntity()->Load(body));
}

void BM_KeepAliveGet(benchmark::State& state) {
  LoopbackServer server;
  if (!server.IsBound()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  TMV_HttpClient client;
  (void)client.SetTimeouts(kTimeoutMs, kTimeoutMs, kTimeoutMs);  // always 0
  std::string url = server.Url("/get");
  RoundTripTimes times(state);
  for (auto _ : state) {
    times.Start();
    TMV_HttpRequest request(url.c_str(), "GET");
    TMV_HttpResponse* response = nullptr;
    if (TMV_Failed(client.SendRequest(request, response)) || !Finish(response)) {
      state.SkipWithError("exchange failed");
      break;
    }
    times.Stop();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveGet)->UseRealTime();

void BM_KeepAlivePost(benchmark::State& state) {
  LoopbackServer server;
  if (!server.IsBound()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  TMV_HttpClient client;
  (void)client.SetTimeouts(kTimeoutMs, kTimeoutMs, kTimeoutMs);  // always 0
  std::string url = server.Url("/post");
  const std::string body(static_cast<size_t>(state.range(0)), 'b');
  RoundTripTimes times(state);
  for (auto _ : state) {
    times.Start();
    TMV_HttpRequest request(url.c_str(), "POST");
    auto* entity = new TMV_HttpEntity();
    // Data is given and an entity is always taken: both always 0.
    (void)entity->SetInputStream(body.data(), static_cast<uint32_t>(body.size()));
    (void)request.SetEntity(entity);
    TMV_HttpResponse* response = nullptr;
    if (TMV_Failed(client.SendRequest(request, response)) || !Finish(response)) {
      state.SkipWithError("exchange failed");
      break;
    }
    times.Stop();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()) * 2);
}
BENCHMARK(BM_KeepAlivePost)->Arg(1024)->Arg(65536)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::RoundTripFigure;
    quorbel_bench::SummaryLine("HTTP client to server, keep-alive GET",
                               RoundTripFigure(runs, "BM_KeepAliveGet/real_time"));
    quorbel_bench::SummaryLine("HTTP client to server, keep-alive POST 64 KiB",
                               RoundTripFigure(runs, "BM_KeepAlivePost/65536/real_time"));
  });
}
