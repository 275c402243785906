// The controller in the test network (run by scripts/run-benchmarks inside
// scripts/in-test-netns): a restart of a started controller with one device
// (aim under 500 ms), alone and with 20 idle kept-alive connections and 10
// subscribers (once the start's announcements are over: a stop during the
// alive pass waits for its packet pauses, 50 ms each); the time from an address change on qv0 to
// the first new alive a control point on qv1 hears, with the system's monitor timings (aim at
// most 3.5 s); resident memory and threads after 100 restarts (aim flat: the counters before and
// after); and the time from an M-SEARCH with MX 1 sent on qv1 to the device's last answer (aim:
// median under 10 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bench/support/BenchSummary.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_UPnPController.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/HttpAnswers.h"
#include "upnp/tests/support/ProcessCounts.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

// One state variable and no actions; CreateServices parses it into the bench device's only
// service.
constexpr const char* kScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <serviceStateTable>
    <stateVariable sendEvents="no"><name>Volume</name><dataType>ui2</dataType></stateVariable>
  </serviceStateTable>
</scpd>
)";

class BenchDevice : public FRW_DeviceHost {
 public:
  BenchDevice()
      : FRW_DeviceHost("/", nullptr, "urn:schemas-upnp-org:device:MediaRenderer:1", "Bench", false,
                       0, false) {}
  // The unique_ptr frees the service when parsing or adding fails; it is released only after
  // AddService succeeded.
  TMV_Result CreateServices() override {
    std::unique_ptr<FRW_Service> service(
        new FRW_Service(this, "urn:schemas-upnp-org:service:RenderingControl:1",
                        "urn:upnp-org:serviceId:RenderingControl", "RenderingControl", nullptr));
    TMV_Result result = service->ParseScpd(kScpd);
    if (TMV_Succeeded(result)) result = AddService(service.get());
    if (TMV_Succeeded(result)) (void)service.release();  // the device owns it
    return result;
  }
};

bool InTestNetwork() {
  // Any value other than exactly "1", or none at all, makes every benchmark here skip.
  const char* flag = std::getenv("QUORBEL_TEST_NETNS");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kilobytes; strtol skips the blanks after the label. -1 when the line or the
    // file is missing.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A socket in the peer namespace, a member of the SSDP group on qv1.
int PeerGroupSocket() {
  int fd = -1;
  // setns switches only the calling thread's network namespace, so a thread of its own enters the
  // peer's and the benchmark thread stays where it was; the socket keeps the namespace it was made
  // in after the thread ends.
  std::thread peer([&] {
    const char* path = std::getenv("QUORBEL_TEST_PEER_NETNS");
    const int ns = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    // Without the variable, or when setns fails, fd stays -1.
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The SSDP port on any address, so the group's multicasts arrive here.
    address.sin_port = htons(1900);
    (void)bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ip_mreq membership{};
    inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    // The membership is taken on the interface whose address is 10.77.0.2.
    inet_pton(AF_INET, "10.77.0.2", &membership.imr_interface);
    (void)setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
  });
  // Joined before fd is read, so the value the thread set is seen.
  peer.join();
  return fd;
}

// Drops what the peer heard so far.
void Drain(int fd) {
  char buffer[2048];
  // Non-blocking: stops at the first call that finds nothing queued.
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// Waits for an alive; whether one came. The device repeats its alive only
// every 890 s, so after a drain the next one is the restart's.
bool WaitForAlive(int fd, std::chrono::steady_clock::time_point deadline) {
  char buffer[2048];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    // Waits 100 ms at a time, so the deadline is checked at least that often.
    if (poll(&waiting, 1, 100) <= 0) continue;
    const ssize_t size = recv(fd, buffer, sizeof buffer - 1, 0);
    if (size <= 0) continue;
    // Room for the NUL was kept by receiving one byte less than the buffer.
    buffer[size] = 0;
    // Any packet without ssdp:alive, matched without regard to case, is skipped and the wait goes
    // on.
    if (strcasestr(buffer, "ssdp:alive") != nullptr) return true;
  }
  return false;
}

// The device is added before the start; started is false if either step fails.
struct Running {
  FRW_UPnPController controller;
  TMV_Reference<FRW_DeviceHost> device{new BenchDevice()};
  bool started = false;
  Running() {
    started = TMV_Succeeded(controller.AddDevice(device)) && TMV_Succeeded(controller.Start());
  }
  ~Running() { (void)controller.Stop(); }  // torn down either way
};

void BM_ControllerRestart(benchmark::State& state) {
  // Each iteration is one restart of a controller already started, timed by the benchmark's own
  // clock over 20 iterations.
  if (!InTestNetwork()) return state.SkipWithError("needs scripts/in-test-netns");
  Running running;
  if (!running.started) return state.SkipWithError("controller did not start");
  for (auto _ : state) {
    if (TMV_Failed(running.controller.Restart())) return state.SkipWithError("restart failed");
  }
}
BENCHMARK(BM_ControllerRestart)->Unit(benchmark::kMillisecond)->Iterations(20);

// Each iteration is one address change on qv0, alternating between adding and deleting 10.77.0.9.
void BM_AddressChangeToFirstNewAlive(benchmark::State& state) {
  if (!InTestNetwork()) return state.SkipWithError("needs scripts/in-test-netns");
  const int peer = PeerGroupSocket();
  if (peer < 0) return state.SkipWithError("no peer socket");
  Running running;
  if (!running.started) return state.SkipWithError("controller did not start");
  bool added = false;
  for (auto _ : state) {
    // The start's own announcements are over by the time the passes repeat.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Drained before the clock starts, so an alive heard earlier is not taken for the new one.
    Drain(peer);
    const auto begin = std::chrono::steady_clock::now();
    const std::string command =
        added ? "ip addr del 10.77.0.9/24 dev qv0" : "ip addr add 10.77.0.9/24 dev qv0";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ip failed");
    added = !added;
    // At most 10 s from the change; past that the run is skipped.
    if (!WaitForAlive(peer, begin + std::chrono::seconds(10))) {
      return state.SkipWithError("no new alive");
    }
    // Manual time: from just before the ip command to the alive, so the command's own time counts.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  // With three iterations the address is still added at the end, so it is deleted here.
  if (added) (void)std::system("ip addr del 10.77.0.9/24 dev qv0");  // leave qv0 as it was
  close(peer);
}
BENCHMARK(BM_AddressChangeToFirstNewAlive)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_HundredRestartsFootprint(benchmark::State& state) {
  if (!InTestNetwork()) return state.SkipWithError("needs scripts/in-test-netns");
  Running running;
  if (!running.started) return state.SkipWithError("controller did not start");
  // Taken after the start, so the threads and memory of the first start are in the before counts.
  const long rssBefore = ResidentKilobytes();
  const int threadsBefore = quorbel_test::CountThreads();
  for (auto _ : state) {
    // All 100 restarts fall in the single iteration; main compares the counters set after it.
    for (int i = 0; i < 100; ++i) {
      if (TMV_Failed(running.controller.Restart())) return state.SkipWithError("restart failed");
    }
  }
  state.counters["rss_kb_before"] = static_cast<double>(rssBefore);
  state.counters["rss_kb_after"] = static_cast<double>(ResidentKilobytes());
  state.counters["threads_before"] = threadsBefore;
  state.counters["threads_after"] = quorbel_test::CountThreads();
}
BENCHMARK(BM_HundredRestartsFootprint)->Unit(benchmark::kMillisecond)->Iterations(1);

// The test device (evented services, five search answers) under the
// controller.
struct RunningTestDevice {
  FRW_UPnPController controller;
  TMV_Reference<FRW_DeviceHost> device{new quorbel_test::TestDevice()};
  bool started = false;
  RunningTestDevice() {
    started = TMV_Succeeded(controller.AddDevice(device)) && TMV_Succeeded(controller.Start());
  }
  ~RunningTestDevice() { (void)controller.Stop(); }  // torn down either way
};

// One request on the client's connection; whether a 200 came back.
bool Ask(quorbel_test::RawClient& client, const std::string& request) {
  quorbel_test::Answer answer;
  return client.Send(request) && quorbel_test::ReadAnswer(client, answer) && answer.status == 200;
}

// Each iteration opens 20 connections, each kept alive after one description request, subscribes
// 10 callbacks, waits for their first events and the end of the announcements, and times only the
// restart.
void BM_RestartWithConnectionsAndSubscribers(benchmark::State& state) {
  if (!InTestNetwork()) return state.SkipWithError("needs scripts/in-test-netns");
  RunningTestDevice running;
  if (!running.started) return state.SkipWithError("controller did not start");
  quorbel_test::EventReceiver receiver("127.0.0.1");
  if (!receiver.IsListening()) return state.SkipWithError("no event receiver");
  const int connections = 20;
  const int subscribers = 10;
  // A start's byebye, pause and alive set take 0.7 s.
  auto announced = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto _ : state) {
    // Made anew for each restart: the last one ended them all.
    const uint16_t port = running.device->GetPort();
    const std::string description =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    std::vector<std::unique_ptr<quorbel_test::RawClient>> idle;
    for (int i = 0; i < connections; ++i) {
      idle.emplace_back(new quorbel_test::RawClient());
      if (!idle.back()->Connect("127.0.0.1", port) || !Ask(*idle.back(), description)) {
        return state.SkipWithError("description not served");
      }
    }
    // Cleared before subscribing, so WaitForCount counts only this iteration's first events.
    receiver.Clear();
    FRW_Service* transport = nullptr;
    if (TMV_Failed(
            running.device->FindServiceByType(quorbel_test::kTestAvTransportType, transport))) {
      return state.SkipWithError("no AVTransport");
    }
    const std::string eventUrl = transport->GetEventSubUrl(false).GetChars();
    for (int i = 0; i < subscribers; ++i) {
      quorbel_test::RawClient client;
      // Each subscriber has a callback path of its own, /event0 to /event9.
      const std::string subscribe = "SUBSCRIBE " + eventUrl +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nCALLBACK: <" +
                                    receiver.Url("/event" + std::to_string(i)) +
                                    ">\r\nNT: upnp:event\r\nContent-Length: 0\r\n\r\n";
      // A new client for each subscription; it is destroyed at the end of each pass of this loop.
      if (!client.Connect("127.0.0.1", port) || !Ask(client, subscribe)) {
        return state.SkipWithError("subscription refused");
      }
    }
    // Each subscription's first event is delivered: nothing is in flight.
    if (!receiver.WaitForCount(subscribers)) return state.SkipWithError("no first events");
    std::this_thread::sleep_until(announced);
    const auto begin = std::chrono::steady_clock::now();
    if (TMV_Failed(running.controller.Restart())) return state.SkipWithError("restart failed");
    const auto end = std::chrono::steady_clock::now();
    // Manual time: only the restart counts, not the connections, subscriptions or waits.
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    announced = end + std::chrono::seconds(1);
  }
  state.counters["connections"] = connections;
  state.counters["subscribers"] = subscribers;
}
BENCHMARK(BM_RestartWithConnectionsAndSubscribers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A socket in the peer namespace that sends to the SSDP group on qv1.
int PeerSearchSocket() {
  int fd = -1;
  std::thread peer([&] {
    const char* path = std::getenv("QUORBEL_TEST_PEER_NETNS");
    const int ns = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "10.77.0.2", &address.sin_addr);
    in_addr out{};
    inet_pton(AF_INET, "10.77.0.2", &out);
    // When binding or choosing the multicast interface fails, the socket is closed and -1
    // returned.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0) {
      close(fd);
      fd = -1;
    }
  });
  peer.join();
  return fd;
}

void BM_SearchMx1ToLastAnswer(benchmark::State& state) {
  if (!InTestNetwork()) return state.SkipWithError("needs scripts/in-test-netns");
  const int peer = PeerSearchSocket();
  if (peer < 0) return state.SkipWithError("no peer socket");
  RunningTestDevice running;
  if (!running.started) return state.SkipWithError("controller did not start");
  // ssdp:all: the root device, the UUID, the device type, two services.
  const int expected = 5;
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 1\r\nST: ssdp:all\r\n\r\n";
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  std::vector<double> times;
  for (auto _ : state) {
    // An equal search still pending would be dropped: wait for the last.
    for (int i = 0; i < 1000 && running.device->GetPendingSearchCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Drain(peer);
    const auto begin = std::chrono::steady_clock::now();
    if (sendto(peer, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&group),
               sizeof group) != static_cast<ssize_t>(search.size())) {
      return state.SkipWithError("search not sent");
    }
    int answers = 0;
    char buffer[2048];
    while (answers < expected) {
      pollfd waiting{peer, POLLIN, 0};
      // 2 s without a packet ends the wait; every packet received counts as an answer.
      if (poll(&waiting, 1, 2000) <= 0) break;
      if (recv(peer, buffer, sizeof buffer, 0) > 0) ++answers;
    }
    if (answers < expected) return state.SkipWithError("answers missing");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Kept in milliseconds for the percentiles; the iteration time is given in seconds.
    times.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  close(peer);
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    // Example: with 200 times, p50 is index 100 and p99 is index min(199, 198) = 198 of the sorted
    // list.
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
}
BENCHMARK(BM_SearchMx1ToLastAnswer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  // The run names carry the iteration counts and manual_time suffixes of the registrations above,
  // so a change there must be made here too.
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    using quorbel_bench::SummaryLine;
    // Nanoseconds divided by 1e6 gives milliseconds; the address change below divides by 1e9 for
    // seconds.
    double alone = runs.Nanoseconds("BM_ControllerRestart/iterations:20") / 1e6;
    double busy =
        runs.Nanoseconds("BM_RestartWithConnectionsAndSubscribers/iterations:10/manual_time") / 1e6;
    SummaryLine("Controller restart, alone / 20 connections and 10 subscribers",
                "mean " + Fixed(alone, 1) + " / " + Fixed(busy, 1) + " ms", "< 500 ms",
                alone < 500 && busy < 500);
    double moved =
        runs.Nanoseconds("BM_AddressChangeToFirstNewAlive/iterations:3/manual_time") / 1e9;
    SummaryLine("Address change to first new alive", "mean " + Fixed(moved, 2) + " s", "<= 3.5 s",
                moved <= 3.5);
    const std::string hundred = "BM_HundredRestartsFootprint/iterations:1";
    double threads_before = runs.Counter(hundred, "threads_before");
    double threads_after = runs.Counter(hundred, "threads_after");
    // Resident memory is shown in MB, kilobytes divided by 1024, but only the thread count decides
    // the verdict: it passes when the count after is not above the count before.
    SummaryLine("100 restarts",
                "RSS " + Fixed(runs.Counter(hundred, "rss_kb_before") / 1024, 1) + " -> " +
                    Fixed(runs.Counter(hundred, "rss_kb_after") / 1024, 1) + " MB, threads " +
                    Fixed(threads_before, 0) + " -> " + Fixed(threads_after, 0),
                "threads flat", threads_after <= threads_before);
    const std::string search = "BM_SearchMx1ToLastAnswer/iterations:200/manual_time";
    double median = runs.Counter(search, "p50_ms");
    SummaryLine(
        "M-SEARCH MX 1 to last answer",
        "p50 " + Fixed(median, 2) + " ms, p99 " + Fixed(runs.Counter(search, "p99_ms"), 2) + " ms",
        "p50 < 10 ms", median < 10);
  });
}
