// The media renderer as the receiver runs it, built and started by the
// facade with callbacks that do nothing, on the loopback addresses of the
// test namespace.
//
// BM_RendererRoundTrip/<action>/threads:<n>: GetPositionInfo (0), SetVolume
// (1) and Play (2) posted on n kept-alive connections at once (1, 10, 50),
// each from a loopback address of its own, each reading the whole answer
// before the next. Reports p50 and p99 in microseconds and actions per
// second (items_per_second). Aim: p99 at most 10 ms with 10 connections on
// 2 cores.
//
// BM_RendererPushToNotify: a subscriber on 127.0.0.1; each iteration pushes
// a new volume through the facade and waits for the NOTIFY that carries it.
// Reports p50 and p99 in milliseconds. Aim: at most 300 ms (the event
// task's 100 ms tick and LastChange's 0.2 s moderation).
//
// Binds UDP 1900 and serves only inside the test namespace
// (scripts/run-benchmarks); connects only to 127.0.0.0/8.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/renderer/FRW_AVServiceDescriptions.h"
#include "runtime/bench/support/BenchSummary.h"
#include "upnp/bench/support/BenchKeepAlive.h"
#include "upnp/tests/support/EventReceiver.h"

namespace {

constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000b001";

std::string ServicePath(const char* name, const char* leaf) {
  return std::string("/") + name + "/" + kUuid + "/" + leaf;
}

std::string SoapRequest(const char* name, const char* type, const std::string& action,
                        const std::string& arguments) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action +
      "></s:Body></s:Envelope>";
  return "POST " + ServicePath(name, "control.xml") +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
         "SOAPAction: \"" +
         type + "#" + action + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The renderer, started for the whole process.
class Renderer {
 public:
  static Renderer& Get() {
    static Renderer* renderer = new Renderer();  // serves until the process ends
    return *renderer;
  }
  bool IsServing() const { return m_port != 0; }
  uint16_t Port() const { return m_port; }
  dlna_renderer* Handle() const { return m_handle; }
  const std::string& Request(int action) const { return m_requests[action]; }

 private:
  Renderer() {
    const dlna_callbacks callbacks{};  // every callback null
    m_handle = dlna_create("bench", kUuid, 0, &callbacks);
    if (m_handle == nullptr ||
        dlna_set_sink_protocol_info(m_handle, FRW_RECEIVER_SINK_PROTOCOL_INFO) != 0 ||
        dlna_start(m_handle) != 0) {
      return;
    }
    m_port = dlna_get_http_port(m_handle);
    m_requests.push_back(SoapRequest("AVTransport", FRW_AV_TRANSPORT_TYPE, "GetPositionInfo",
                                     "<InstanceID>0</InstanceID>"));
    m_requests.push_back(SoapRequest(
        "RenderingControl", FRW_RENDERING_CONTROL_TYPE, "SetVolume",
        "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>40</DesiredVolume>"));
    m_requests.push_back(SoapRequest("AVTransport", FRW_AV_TRANSPORT_TYPE, "Play",
                                     "<InstanceID>0</InstanceID><Speed>1</Speed>"));
  }

  dlna_renderer* m_handle = nullptr;
  uint16_t m_port = 0;
  std::vector<std::string> m_requests;
};

using quorbel_bench::KeepAliveClient;
using quorbel_bench::Percentile;

std::mutex g_lock;
std::vector<double> g_times;  // guarded by g_lock; every client of one run
int g_finished = 0;           // guarded by g_lock; clients done in this run

void BM_RendererRoundTrip(benchmark::State& state) {
  Renderer& renderer = Renderer::Get();
  if (!renderer.IsServing()) {
    state.SkipWithError("cannot start the renderer (run inside scripts/in-test-netns)");
    return;
  }
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_times.clear();
    g_finished = 0;
  }
  KeepAliveClient client(1 + state.thread_index(), renderer.Port());
  if (!client.IsConnected()) {
    state.SkipWithError("cannot connect");
    return;
  }
  const std::string& request = renderer.Request(static_cast<int>(state.range(0)));
  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!client.RoundTrip(request)) {
      state.SkipWithError("action failed");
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
  const bool last = ++g_finished == state.threads();
  state.counters["p50_us"] = last ? Percentile(g_times, 0.50) : 0;
  state.counters["p99_us"] = last ? Percentile(g_times, 0.99) : 0;
}
BENCHMARK(BM_RendererRoundTrip)
    ->ArgName("action")
    ->DenseRange(0, 2)
    ->Threads(1)
    ->Threads(10)
    ->Threads(50)
    ->UseRealTime();

void BM_RendererPushToNotify(benchmark::State& state) {
  Renderer& renderer = Renderer::Get();
  if (!renderer.IsServing()) {
    state.SkipWithError("cannot start the renderer (run inside scripts/in-test-netns)");
    return;
  }
  quorbel_test::EventReceiver receiver("127.0.0.1");
  KeepAliveClient client(60, renderer.Port());
  const std::string subscribe = "SUBSCRIBE " + ServicePath("RenderingControl", "event.xml") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nCALLBACK: <" + receiver.Url() +
                                ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
  if (!receiver.IsListening() || !client.IsConnected() || !client.RoundTrip(subscribe) ||
      !receiver.WaitForCount(1)) {
    state.SkipWithError("cannot subscribe");
    return;
  }
  std::vector<double> times;
  int volume = 0;
  for (auto _ : state) {
    const size_t before = receiver.Count();
    volume = volume == 10 ? 11 : 10;
    const auto start = std::chrono::steady_clock::now();
    (void)dlna_set_volume(renderer.Handle(), volume);  // always 0 for a live handle
    if (!receiver.WaitForCount(before + 1)) {
      state.SkipWithError("no NOTIFY came");
      break;
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.counters["p50_ms"] = Percentile(times, 0.50);
  state.counters["p99_ms"] = Percentile(times, 0.99);
}
BENCHMARK(BM_RendererPushToNotify)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    const char* const names[] = {"GetPositionInfo", "SetVolume", "Play"};
    for (int action = 0; action < 3; ++action) {
      const std::string run =
          "BM_RendererRoundTrip/action:" + std::to_string(action) + "/real_time/threads:10";
      double p99 = runs.Counter(run, "p99_us") / 1000;
      quorbel_bench::SummaryLine(std::string("Renderer ") + names[action] + ", 10 connections",
                                 quorbel_bench::RoundTripFigure(runs, run), "p99 <= 10 ms",
                                 p99 <= 10);
    }
    const std::string push = "BM_RendererPushToNotify/iterations:30/real_time";
    double p99 = runs.Counter(push, "p99_ms");
    quorbel_bench::SummaryLine(
        "Renderer push to NOTIFY",
        "p50 " + Fixed(runs.Counter(push, "p50_ms"), 1) + " ms, p99 " + Fixed(p99, 1) + " ms",
        "<= 300 ms", p99 <= 300);
  });
}
