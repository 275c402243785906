// SOAP actions through the whole device on loopback: the test device's
// HTTP server (accept task, one connection task per connection), the
// routing into the device host, the envelope read into an action, the
// action handler and the response written, against raw-socket clients that
// post GetTransportInfo on a kept-alive connection and read each whole
// answer before the next.
//
// BM_DeviceSoapRoundTrip: with one client the latency of one action (aim:
// p50 at most 50 us); with 20 clients at once, each from an address of its
// own (127.0.0.2 to 127.0.0.21), the actions per second (items_per_second,
// aim: 60,000 or more, on two cores). With QUORBEL_BENCH_PIN_DEVICE=1 the
// device's threads run on two CPUs of their own and the clients on the
// others (counter device_cpus); on a machine others use, the two CPUs may
// be busy, so this is not the default. Reports p50 and p99 in microseconds.
//
// BM_DeviceSoapResources: 20 clients post 1,000 actions, hang up, and the
// process's resident memory is read once the connection threads have gone;
// then 9,000 more. Reports the growth between the two readings (aim: under
// 1024 KiB) and the threads left beyond those of an idle device (aim: 0).
//
// BM_DeviceSoapHandling: the device host's own part of one action, without
// the network: the request as the connection task hands it over, routed
// through the server's SetupResponse and answered.
//
// Only ever listens and connects on 127.0.0.0/8.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/net/TMV_IpAddress.h"
#include "upnp/bench/support/BenchKeepAlive.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_HttpRequestContext.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/http/FRW_HttpServer.h"
#include "upnp/http/FRW_HttpTools.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

constexpr int kClients = 20;

// A number from /proc/self/status ("VmRSS:" in KiB, "Threads:").
long ReadStatus(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0) {
      return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
  }
  return -1;
}

// The CPUs this process may use, split when asked: the first two for the
// device, the rest for the clients. Not split with fewer than three.
struct CpuSplit {
  cpu_set_t device;
  cpu_set_t clients;
  bool split = false;
  CpuSplit() {
    CPU_ZERO(&device);
    CPU_ZERO(&clients);
    const char* pin = std::getenv("QUORBEL_BENCH_PIN_DEVICE");
    if (pin == nullptr || std::strcmp(pin, "1") != 0) return;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 3) return;
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      CPU_SET(cpu, taken++ < 2 ? &device : &clients);
    }
    split = true;
  }
};

const CpuSplit& Cpus() {
  static const CpuSplit cpus;
  return cpus;
}

// The test device, answering from its state variables without keeping a
// record of every action, which would grow for as long as the benchmark
// runs.
class BenchDevice : public quorbel_test::TestDevice {
 public:
  TMV_Result OnAction(const TMV_Reference<FRW_Action>& action,
                      FRW_HttpRequestContext& context) override {
    (void)context;
    return action->SetArgumentsOutFromStateVariables();
  }
};

// The test device served on 127.0.0.1 for the whole process, not started,
// so nothing is announced.
class Device {
 public:
  static Device& Get() {
    static Device* device = new Device();  // serves until the process ends
    return *device;
  }
  bool IsServing() const { return m_serving; }
  uint16_t Port() const { return m_server->GetPort(); }
  const std::string& Request() const { return m_request; }
  FRW_HttpServer& Server() { return *m_server; }
  const std::string& ControlUrl() const { return m_controlUrl; }
  const std::string& Body() const { return m_body; }
  // The process's threads once the device serves, before any connection.
  long IdleThreads() const { return m_idleThreads; }

 private:
  Device() : m_server(new FRW_HttpServer(TMV_IpAddress::Loopback, 0, true, 100, true)) {
    FRW_Service* service = nullptr;
    // The server's threads, and the connection threads its accept thread
    // makes, keep the CPUs of the thread that starts it.
    cpu_set_t before;
    const bool pin = Cpus().split && sched_getaffinity(0, sizeof before, &before) == 0 &&
                     sched_setaffinity(0, sizeof Cpus().device, &Cpus().device) == 0;
    m_serving =
        TMV_Succeeded(m_device.PrepareDevice()) && TMV_Succeeded(m_server->Start()) &&
        TMV_Succeeded(
            m_server->AddRequestHandler(new FRW_HttpRequestHandler(&m_device), "/", true, true)) &&
        TMV_Succeeded(m_device.FindServiceByType(quorbel_test::kTestAvTransportType, service));
    if (pin) (void)sched_setaffinity(0, sizeof before, &before);  // the rest as it was
    if (!m_serving) return;
    m_controlUrl = service->GetControlUrl(false).GetChars();
    m_body =
        "<?xml version=\"1.0\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
        "GetTransportInfo xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</"
        "InstanceID></u:GetTransportInfo></s:Body></s:Envelope>";
    m_request = "POST " + m_controlUrl +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; "
                "charset=\"utf-8\"\r\nSOAPAction: "
                "\"urn:schemas-upnp-org:service:AVTransport:1#GetTransportInfo\"\r\n"
                "Content-Length: " +
                std::to_string(m_body.size()) + "\r\n\r\n" + m_body;
    m_idleThreads = ReadStatus("Threads:");
  }

  BenchDevice m_device;
  std::unique_ptr<FRW_HttpServer> m_server;  // declared after the device it serves
  std::string m_controlUrl;
  std::string m_body;
  std::string m_request;
  bool m_serving = false;
  long m_idleThreads = 0;
};

using quorbel_bench::KeepAliveClient;
using quorbel_bench::Percentile;

std::mutex g_lock;
std::vector<double> g_times;  // guarded by g_lock; microseconds, every client of one run
int g_finished = 0;           // guarded by g_lock; clients done in this run

void BM_DeviceSoapRoundTrip(benchmark::State& state) {
  Device& device = Device::Get();
  if (!device.IsServing()) {
    state.SkipWithError("cannot serve the test device on 127.0.0.1");
    return;
  }
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_times.clear();
    g_finished = 0;
  }
  if (Cpus().split) (void)sched_setaffinity(0, sizeof Cpus().clients, &Cpus().clients);
  KeepAliveClient client(1 + state.thread_index(), device.Port());
  if (!client.IsConnected()) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!client.RoundTrip(device.Request())) {
      state.SkipWithError("action failed");
      break;
    }
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["device_cpus"] = Cpus().split && state.thread_index() == 0 ? 2 : 0;
  std::lock_guard<std::mutex> lock(g_lock);
  g_times.insert(g_times.end(), times.begin(), times.end());
  // Counters are summed over the clients: only the last one to finish,
  // which sees every time, reports the percentiles.
  const bool last = ++g_finished == state.threads();
  state.counters["p50_us"] = last ? Percentile(g_times, 0.50) : 0;
  state.counters["p99_us"] = last ? Percentile(g_times, 0.99) : 0;
}
BENCHMARK(BM_DeviceSoapRoundTrip)->Threads(1)->Threads(kClients)->UseRealTime();

// kClients connections post count actions between them, then hang up.
bool Drive(const std::string& request, uint16_t port, int count) {
  std::vector<std::thread> threads;
  std::vector<char> ok(kClients, 0);
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      KeepAliveClient client(1 + i, port);
      bool good = client.IsConnected();
      for (int n = i; good && n < count; n += kClients) good = client.RoundTrip(request);
      ok[static_cast<size_t>(i)] = good;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return std::all_of(ok.begin(), ok.end(), [](char good) { return good != 0; });
}

// Waits until no more than idle threads are left; what is left.
long SettleThreads(long idle) {
  long threads = ReadStatus("Threads:");
  for (int i = 0; i < 5000 && threads > idle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads = ReadStatus("Threads:");
  }
  return threads;
}

void BM_DeviceSoapResources(benchmark::State& state) {
  Device& device = Device::Get();
  if (!device.IsServing()) {
    state.SkipWithError("cannot serve the test device on 127.0.0.1");
    return;
  }
  // Connections of earlier runs end once their clients have hung up.
  const long idle = device.IdleThreads();
  SettleThreads(idle);
  for (auto _ : state) {
    if (!Drive(device.Request(), device.Port(), 1000)) {
      state.SkipWithError("action failed");
      return;
    }
    SettleThreads(idle);
    const long atThousand = ReadStatus("VmRSS:");
    if (!Drive(device.Request(), device.Port(), 9000)) {
      state.SkipWithError("action failed");
      return;
    }
    const long left = SettleThreads(idle) - idle;
    state.counters["rss_growth_kib"] = static_cast<double>(ReadStatus("VmRSS:") - atThousand);
    state.counters["threads_left"] = static_cast<double>(left);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DeviceSoapResources)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DeviceSoapHandling(benchmark::State& state) {
  Device& device = Device::Get();
  if (!device.IsServing()) {
    state.SkipWithError("cannot serve the test device on 127.0.0.1");
    return;
  }
  TMV_IpAddress loopback = TMV_IpAddress::Loopback;
  const TMV_SocketAddress local(loopback, device.Port());
  const TMV_SocketAddress remote(loopback, 40000);
  const TMV_HttpRequestContext context(&local, &remote);
  const std::string url = "http://127.0.0.1:" + std::to_string(device.Port()) + device.ControlUrl();
  for (auto _ : state) {
    TMV_HttpRequest request(url.c_str(), "POST");
    (void)request.GetHeaders().SetHeader("Host", "127.0.0.1");  // checked below through the answer
    (void)request.GetHeaders().SetHeader(
        "SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#GetTransportInfo\"");
    (void)FRW_HttpTools::SetBodyBytes(request, device.Body().data(), device.Body().size(), nullptr);
    TMV_HttpResponse response(200, "OK");
    (void)response.SetEntity(new TMV_HttpEntity());
    if (TMV_Failed(device.Server().SetupResponse(request, context, response)) ||
        response.GetStatusCode() != 200) {
      state.SkipWithError("action failed");
      break;
    }
    device.Server().ResponseWritten(request, context, response, TMV_SUCCESS);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceSoapHandling);

}  // namespace
int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    using quorbel_bench::RoundTripFigure;
    using quorbel_bench::SummaryLine;
    const std::string one = "BM_DeviceSoapRoundTrip/real_time/threads:1";
    const std::string many = "BM_DeviceSoapRoundTrip/real_time/threads:20";
    SummaryLine("Device SOAP action, 1 client", RoundTripFigure(runs, one), "p50 <= 50 us",
                runs.Counter(one, "p50_us") <= 50);
    SummaryLine("Device SOAP action, 20 clients", RoundTripFigure(runs, many), ">= 60,000/s",
                runs.Counter(many, "items_per_second") >= 60000);
    const std::string resources = "BM_DeviceSoapResources/iterations:1/real_time";
    double growth = runs.Counter(resources, "rss_growth_kib");
    double left = runs.Counter(resources, "threads_left");
    SummaryLine("Device SOAP, 9,000 actions after 1,000",
                "RSS +" + Fixed(growth, 0) + " KiB, threads left " + Fixed(left, 0),
                "RSS < 1024 KiB, no thread left", growth < 1024 && left == 0);
    SummaryLine("Device host handling one action",
                Fixed(runs.Nanoseconds("BM_DeviceSoapHandling"), 0) + " ns");
  });
}
