// What a search that takes no answer place costs the SSDP listener, per
// datagram: the datagram read as a request (FRW_SsdpListenTask's
// ParseDatagram) and handed to a started device, as the listen task does
// under its listener lock, for each kind a flood may send: bytes that are
// no SSDP message, a target the device does not answer, a sender off the
// device's links, and a search from an address whose share is full. Run by
// scripts/run-benchmarks inside scripts/in-test-netns (the device serves
// and announces on the test network). Aim: each under 20 us, so that the
// listener keeps up with 10,000 a second on half a core; the off-link
// sender, which costs an interface listing, has none yet.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/ssdp/FRW_SsdpListenTask.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

bool InTestNetwork() {
  const char* flag = std::getenv("QUORBEL_TEST_NETNS");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

TMV_SocketAddress Address(const char* text, uint16_t port) {
  TMV_IpAddress address;
  (void)address.Parse(text);  // constants that parse
  return TMV_SocketAddress(address, port);
}

std::string Search(const char* target) {
  return std::string(
             "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
             "MAN: \"ssdp:discover\"\r\nMX: 0\r\nST: ") +
         target + "\r\n\r\n";
}

// The test device, started on the test network with no listen task: the
// benchmark hands it the datagrams itself.
struct StartedDevice {
  FRW_SsdpListenTaskGroup group;
  quorbel_test::TestDevice device;
  bool started = false;
  StartedDevice() {
    device.SetByeByeFirst(false);
    started = TMV_Succeeded(device.Start(group));
  }
  ~StartedDevice() {
    device.ReleaseAnswers();
    if (started) (void)device.Stop(group);
  }
};

struct DroppedKind {
  const char* name;
  std::string datagram;
  const char* sender;
  TMV_Result expected;  // TMV_ERROR_INVALID_FORMAT: the datagram does not parse
};

// A body after the head: the whole head is read before the datagram is
// refused, the dearest of the malformed.
const DroppedKind kKinds[] = {
    {"malformed", Search("ssdp:all") + "a body", "10.77.0.2", TMV_ERROR_INVALID_FORMAT},
    {"unanswered_target", Search("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
     "10.77.0.2", TMV_ERROR_NO_SUCH_ITEM},
    {"off_link_sender", Search("ssdp:all"), "192.0.2.1", TMV_ERROR_PERMISSION_DENIED},
    {"full_share", Search("ssdp:all"), "10.77.0.3", TMV_ERROR_WOULD_BLOCK},
};

void BM_DroppedSearch(benchmark::State& state) {
  if (!InTestNetwork()) return state.SkipWithError("needs scripts/in-test-netns");
  const DroppedKind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.name);
  StartedDevice running;
  if (!running.started) return state.SkipWithError("device did not start");
  const TMV_SocketAddress local = Address("0.0.0.0", FRW_SSDP_PORT);
  uint16_t port = 40000;
  auto handle = [&](const std::string& datagram, const char* sender) {
    TMV_HttpRequest* parsed = nullptr;
    TMV_Result result =
        FRW_SsdpListenTask::ParseDatagram(reinterpret_cast<const uint8_t*>(datagram.data()),
                                          static_cast<uint32_t>(datagram.size()), local, parsed);
    std::unique_ptr<TMV_HttpRequest> request(parsed);
    if (TMV_Failed(result)) return TMV_ERROR_INVALID_FORMAT;
    // A fresh port each time, as a flood from one address sends them.
    const TMV_SocketAddress remote = Address(sender, port++);
    return running.device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &remote));
  };
  if (kind.expected == TMV_ERROR_WOULD_BLOCK) {
    // The sender's whole share, its answers held back from sending.
    running.device.HoldAnswers();
    for (int i = 0; i < FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER; ++i) {
      if (TMV_Failed(handle(kind.datagram, kind.sender))) {
        return state.SkipWithError("the share did not fill");
      }
    }
  }
  for (auto _ : state) {
    if (handle(kind.datagram, kind.sender) != kind.expected) {
      return state.SkipWithError("the datagram was not dropped as its kind is");
    }
    if (port == 0) port = 40000;
  }
}
BENCHMARK(BM_DroppedSearch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    using quorbel_bench::SummaryLine;
    auto us = [&](int kind) {
      return runs.Nanoseconds("BM_DroppedSearch/" + std::to_string(kind)) / 1e3;
    };
    const double malformed = us(0), unanswered = us(1), offLink = us(2), fullShare = us(3);
    SummaryLine(
        "Dropped M-SEARCH: malformed / unanswered target / full share",
        Fixed(malformed, 2) + " / " + Fixed(unanswered, 2) + " / " + Fixed(fullShare, 2) + " us",
        "each < 20 us", malformed < 20 && unanswered < 20 && fullShare < 20);
    // Lists the interfaces for each datagram: no aim until that is cached.
    SummaryLine("Dropped M-SEARCH from an off-link sender", Fixed(offLink, 2) + " us");
  });
}
