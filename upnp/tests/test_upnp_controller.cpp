// The UPnP controller and its interface monitor in the test network: the
// real port 1900, real memberships, real interface changes. Every suite
// binds 1900 or joins the SSDP groups, so every suite name holds "Ssdp".
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_UPnPController.h"
#include "upnp/tests/support/DeviceServing.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/ProcessCounts.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

using quorbel_test::CountDescriptors;
using quorbel_test::CountThreads;
using quorbel_test::WaitUntil;

constexpr const char* kVolumeType = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char* kVolumeScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <serviceStateTable>
    <stateVariable sendEvents="no">
      <name>Volume</name><dataType>ui2</dataType><defaultValue>20</defaultValue>
      <allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step></allowedValueRange>
    </stateVariable>
  </serviceStateTable>
</scpd>
)";

// A device with one service; its starts can be made to fail where a real
// device's would (the services cannot be made).
class ControllerTestDevice : public FRW_DeviceHost {
 public:
  ControllerTestDevice()
      : FRW_DeviceHost("/", nullptr, "urn:schemas-upnp-org:device:MediaRenderer:1",
                       "Controller test renderer", false, 0, false) {}

  void SetFailStarts(bool fail) { m_failStarts.store(fail); }
  int Starts() const { return m_starts.load(); }
  // The boot id of the last successful start, read from any thread.
  uint32_t LastBootId() const { return m_lastBootId.load(); }

  TMV_Result Start(FRW_SsdpListenTaskGroup& group) override {
    const TMV_Result result = FRW_DeviceHost::Start(group);
    if (TMV_Succeeded(result)) {
      // Kept apart: the boot id itself belongs to the controller's thread.
      m_lastBootId.store(GetBootId());
      ++m_starts;
    }
    return result;
  }

  TMV_Result CreateServices() override {
    if (m_failStarts.load()) return TMV_ERROR_OUT_OF_RANGE;
    std::unique_ptr<FRW_Service> service(
        new FRW_Service(this, kVolumeType, "urn:upnp-org:serviceId:RenderingControl",
                        "RenderingControl", "urn:schemas-upnp-org:metadata-1-0/RCS/"));
    TMV_Result result = service->ParseScpd(kVolumeScpd);
    if (TMV_Succeeded(result)) result = AddService(service.get());
    if (TMV_Succeeded(result)) (void)service.release();  // the device owns it now
    return result;
  }

 private:
  std::atomic<bool> m_failStarts{false};
  std::atomic<int> m_starts{0};
  std::atomic<uint32_t> m_lastBootId{0};
};

using DeviceRef = TMV_Reference<FRW_DeviceHost>;

// ---- The host's view ----

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether a plain socket, without address reuse, can bind the any-address
// of the family on the port: false while anyone holds it.
bool CanBindPlain(bool ipv6, uint16_t port = 1900) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int bound;
  if (ipv6) {
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  close(fd);
  return bound == 0;
}

// Holds the any-address of a family on 1900 without reuse, so that the
// controller's reusing bind fails.
class PortHolder {
 public:
  explicit PortHolder(bool ipv6) {
    m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int bound = -1;
    if (ipv6) {
      const int on = 1;
      (void)setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(1900);
      bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(1900);
      bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    m_held = bound == 0;
  }
  ~PortHolder() { close(m_fd); }
  bool Held() const { return m_held; }

 private:
  int m_fd;
  bool m_held = false;
};

// The groups the interface is a member of in /proc/net/igmp (IPv4, as the
// kernel writes them: hex in host order) or /proc/net/igmp6 (32 hex digits).
std::vector<std::string> Memberships(const std::string& interfaceName, bool ipv6) {
  // thread-self: a test thread may have a namespace of its own.
  std::ifstream file(ipv6 ? "/proc/thread-self/net/igmp6" : "/proc/thread-self/net/igmp");
  std::vector<std::string> groups;
  std::string line;
  std::string current;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    if (ipv6) {
      std::string index, name, group;
      fields >> index >> name >> group;
      if (name == interfaceName) groups.push_back(group);
      continue;
    }
    // "1\tlo        :     1      V3" opens an interface; tab-led lines
    // below it are its groups.
    if (!line.empty() && line[0] != '\t' && line.rfind("Idx", 0) != 0) {
      std::string index, name;
      fields >> index >> name;
      current = name;
    } else if (!line.empty() && line[0] == '\t' && current == interfaceName) {
      std::string group;
      fields >> group;
      groups.push_back(group);
    }
  }
  return groups;
}

bool IsMember(const std::string& interfaceName, const std::string& group, bool ipv6) {
  for (const std::string& found : Memberships(interfaceName, ipv6)) {
    if (strcasecmp(found.c_str(), group.c_str()) == 0) return true;
  }
  return false;
}

constexpr const char* kIgmpSsdp = "FAFFFFEF";  // 239.255.255.250
constexpr const char* kIgmp6LinkSsdp = "ff02000000000000000000000000000c";
constexpr const char* kIgmp6SiteSsdp = "ff05000000000000000000000000000c";

std::vector<std::string> StatusOf(FRW_UPnPController& controller) {
  TMV_List<TMV_String> texts;
  EXPECT_EQ(0, controller.GetMulticastStatus(texts));
  std::vector<std::string> result;
  for (const TMV_String& text : texts) result.emplace_back(text.GetChars());
  return result;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& found : texts) {
    if (found == text) return true;
  }
  return false;
}

// The link-local address of qv0 in its usual text.
std::string Qv0LinkLocal() {
  for (const quorbel_test::KernelIpv6& entry : quorbel_test::KernelIpv6Of("qv0")) {
    if (entry.address.rfind("fe80", 0) != 0) continue;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
      bytes[i] = static_cast<uint8_t>(std::stoi(entry.address.substr(2 * i, 2), nullptr, 16));
    }
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
  }
  return "";
}

// Whether the process holds a UDP socket bound to [::] on the port, and
// all such sockets are IPv6-only: a dual-stack one would take IPv4
// datagrams meant for the IPv4 socket as well.
bool HoldsIpv6OnlySocket(uint16_t port) {
  bool found = false;
  bool allIpv6Only = true;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin6_family != AF_INET6 || ntohs(address.sin6_port) != port ||
        !IN6_IS_ADDR_UNSPECIFIED(&address.sin6_addr) ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) {
      continue;
    }
    int only = 0;
    socklen_t onlyLength = sizeof only;
    found = true;
    if (getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &onlyLength) != 0 || only == 0) {
      allIpv6Only = false;
    }
  }
  closedir(dir);
  return found && allIpv6Only;
}

// A search from the peer namespace, unicast to the host's SSDP port, with
// MX 0; the "BOOTID.UPNP.ORG" of the first answer, or -1.
long SearchBootId() {
  long bootId = -1;
  std::thread peer([&] {
    const int ns = open(quorbel_test::TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
        "MX: 0\r\nST: upnp:rootdevice\r\n\r\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bootId < 0 && std::chrono::steady_clock::now() < deadline) {
      (void)sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, 300) <= 0) continue;
      char buffer[2048];
      const ssize_t size = recv(fd, buffer, sizeof buffer - 1, 0);
      if (size <= 0) continue;
      buffer[size] = 0;
      const char* header = strcasestr(buffer, "BOOTID.UPNP.ORG:");
      if (header != nullptr) bootId = std::strtol(header + 16, nullptr, 10);
    }
    close(fd);
  });
  peer.join();
  return bootId;
}

FRW_InterfaceMonitorTimings QuickMonitor() {
  FRW_InterfaceMonitorTimings timings;
  timings.checkInterval = TMV_TimeStamp::FromMilliseconds(100);
  timings.settleTime = TMV_TimeStamp::FromMilliseconds(50);
  timings.pollStep = TMV_TimeStamp::FromMilliseconds(10);
  return timings;
}

FRW_InterfaceMonitorTimings IdleMonitor() {
  FRW_InterfaceMonitorTimings timings;
  timings.checkInterval = TMV_TimeStamp::FromMilliseconds(600000);
  timings.pollStep = TMV_TimeStamp::FromMilliseconds(10);
  return timings;
}

class SsdpControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorbel_test::InTestNetwork()) GTEST_SKIP() << "needs scripts/in-test-netns";
    m_device = DeviceRef(new ControllerTestDevice());
  }
  ControllerTestDevice& Device() { return static_cast<ControllerTestDevice&>(*m_device); }

  DeviceRef m_device;
};

// ---- Start and stop ----

TEST_F(SsdpControllerTest, StartBindsBothFamiliesAndJoinsTheGroupsStopLetsThemGo) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  EXPECT_TRUE(controller.IsStarted());
  EXPECT_TRUE(Device().IsStarted());
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, controller.Start());

  EXPECT_FALSE(CanBindPlain(false));
  EXPECT_FALSE(CanBindPlain(true));
  EXPECT_TRUE(HoldsIpv6OnlySocket(1900));
  EXPECT_TRUE(IsMember("qv0", kIgmpSsdp, false));
  EXPECT_TRUE(IsMember("qv0", kIgmp6LinkSsdp, true));
  EXPECT_TRUE(IsMember("qv0", kIgmp6SiteSsdp, true));
  // lo is only the fallback.
  EXPECT_FALSE(IsMember("lo", kIgmpSsdp, false));

  ASSERT_EQ(0, controller.Stop());
  EXPECT_FALSE(controller.IsStarted());
  EXPECT_FALSE(Device().IsStarted());
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, controller.Stop());
  EXPECT_TRUE(CanBindPlain(false));
  EXPECT_TRUE(CanBindPlain(true));
  EXPECT_FALSE(IsMember("qv0", kIgmpSsdp, false));
  EXPECT_FALSE(IsMember("qv0", kIgmp6LinkSsdp, true));
}

struct StatusCase {
  const char* name;
  bool holdIpv4;
  bool holdIpv6;
  TMV_Result start;
  std::vector<std::string> present;  // "LL" stands for qv0's link-local address
  std::vector<std::string> absent;
};

TEST_F(SsdpControllerTest, StatusTextsTellEachSocketAndJoin) {
  const std::string ll = Qv0LinkLocal();
  ASSERT_FALSE(ll.empty());
  const std::vector<StatusCase> cases = {
      {"normal",
       false,
       false,
       TMV_SUCCESS,
       {"0.0.0.0|*|IPv4|bound", "::|*|IPv6|bound", "qv0|10.77.0.1|IPv4|joined",
        "qv0|FF02::C|" + ll + "@qv0|IPv6|joined", "qv0|FF05::C|" + ll + "@qv0|IPv6|joined"},
       {}},
      {"IPv4 port held",
       true,
       false,
       TMV_SUCCESS,
       {"0.0.0.0|*|IPv4|bind-failed", "::|*|IPv6|bound", "qv0|FF02::C|" + ll + "@qv0|IPv6|joined"},
       {"qv0|10.77.0.1|IPv4|joined"}},
      {"both held",
       true,
       true,
       TMV_FAILURE,
       {"0.0.0.0|*|IPv4|bind-failed", "::|*|IPv6|bind-failed"},
       {"qv0|10.77.0.1|IPv4|joined"}},
  };
  for (const StatusCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::unique_ptr<PortHolder> ipv4(test.holdIpv4 ? new PortHolder(false) : nullptr);
    std::unique_ptr<PortHolder> ipv6(test.holdIpv6 ? new PortHolder(true) : nullptr);
    if (ipv4) {
      ASSERT_TRUE(ipv4->Held());
    }
    if (ipv6) {
      ASSERT_TRUE(ipv6->Held());
    }
    const int threadsBefore = CountThreads();
    {
      FRW_UPnPController controller;
      controller.SetMonitorTimings(IdleMonitor());
      ASSERT_EQ(0, controller.AddDevice(m_device));
      ASSERT_EQ(test.start, controller.Start());
      const std::vector<std::string> texts = StatusOf(controller);
      for (std::string text : test.present) EXPECT_TRUE(Contains(texts, text)) << text;
      for (std::string text : test.absent) EXPECT_FALSE(Contains(texts, text)) << text;
      EXPECT_EQ(test.start == 0, controller.IsStarted());
      EXPECT_EQ(test.start == 0, Device().IsStarted());
      if (test.start != 0) {
        // Nothing runs: no listen task, no device task, no monitor. A thread
        // of an earlier case may still be ending, so the count may fall.
        EXPECT_LE(CountThreads(), threadsBefore);
      } else {
        EXPECT_EQ(0, controller.Stop());
      }
    }
  }
}

// A host whose only interface is loopback: used only with the multicast
// flag, and then only 127.0.0.1 joins (::1 is not link-local). Run on a
// thread of its own in a fresh namespace holding only lo.
TEST_F(SsdpControllerTest, LoopbackOnlyHostJoinsOnLoopbackOnlyWithMulticast) {
  struct LoopbackCase {
    const char* name;
    bool multicast;
    bool joined;
  };
  for (const LoopbackCase& test :
       {LoopbackCase{"multicast", true, true}, LoopbackCase{"no multicast", false, false}}) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> texts;
    bool member = false;
    TMV_Result started = TMV_FAILURE;
    std::thread isolated([&] {
      if (unshare(CLONE_NEWNET) != 0) return;
      // Children of this thread (the shell) share its new namespace.
      if (!Shell("ip link set lo up")) return;
      if (!Shell(std::string("ip link set lo multicast ") + (test.multicast ? "on" : "off"))) {
        return;
      }
      FRW_UPnPController controller;
      controller.SetMonitorTimings(IdleMonitor());
      started = controller.Start();
      texts = StatusOf(controller);
      member = IsMember("lo", kIgmpSsdp, false);
      (void)controller.Stop();  // checked by the start above
    });
    isolated.join();
    ASSERT_EQ(0, started);
    EXPECT_EQ(test.joined, Contains(texts, "lo|127.0.0.1|IPv4|joined"));
    EXPECT_EQ(test.joined, member);
    EXPECT_EQ(2u, texts.size() - (test.joined ? 1 : 0)) << "only the sockets and 127.0.0.1";
  }
}

// ---- Boot ids, devices ----

TEST_F(SsdpControllerTest, TwoStartsWithinASecondAnswerWithDifferentBootIds) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  const long first = SearchBootId();
  ASSERT_EQ(0, controller.Stop());
  ASSERT_EQ(0, controller.Start());
  const long second = SearchBootId();
  ASSERT_EQ(0, controller.Stop());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_GT(second, first);
}

TEST_F(SsdpControllerTest, DevicesAddedBeforeAndWhileStartedRunAndAbsentOnesAreRefused) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  EXPECT_FALSE(Device().IsStarted());
  ASSERT_EQ(0, controller.Start());
  EXPECT_TRUE(Device().IsStarted());

  DeviceRef late(new ControllerTestDevice());
  ASSERT_EQ(0, controller.AddDevice(late));
  EXPECT_TRUE(late->IsStarted());
  ASSERT_EQ(0, controller.RemoveDevice(late));
  EXPECT_FALSE(late->IsStarted());

  DeviceRef stranger(new ControllerTestDevice());
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, controller.RemoveDevice(stranger));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, controller.RemoveDevice(late));
  EXPECT_TRUE(Device().IsStarted());
  ASSERT_EQ(0, controller.Stop());
}

TEST_F(SsdpControllerTest, IpModeIsRefusedWhileStartedAndAboveTwo) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, controller.SetIpMode(3));
  ASSERT_EQ(0, controller.SetIpMode(FRW_IP_MODE_IPV4_ONLY));
  ASSERT_EQ(0, controller.Start());
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, controller.SetIpMode(FRW_IP_MODE_BOTH));
  const std::vector<std::string> texts = StatusOf(controller);
  EXPECT_TRUE(Contains(texts, "0.0.0.0|*|IPv4|bound"));
  EXPECT_FALSE(Contains(texts, "::|*|IPv6|bound"));
  EXPECT_TRUE(CanBindPlain(true));
  ASSERT_EQ(0, controller.Stop());
}

// ---- Mends ----

TEST_F(SsdpControllerTest, ADeviceThatCannotStartFailsTheStartAndFreesThePort) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  DeviceRef good(new ControllerTestDevice());
  ASSERT_EQ(0, controller.AddDevice(good));
  ASSERT_EQ(0, controller.AddDevice(m_device));
  Device().SetFailStarts(true);
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, controller.Start());
  EXPECT_FALSE(controller.IsStarted());
  EXPECT_FALSE(controller.IsWantedRunning());
  EXPECT_FALSE(good->IsStarted());
  EXPECT_TRUE(CanBindPlain(false));
  EXPECT_TRUE(CanBindPlain(true));
  Device().SetFailStarts(false);
  ASSERT_EQ(0, controller.Start());
  EXPECT_TRUE(good->IsStarted());
  ASSERT_EQ(0, controller.Stop());
}

TEST_F(SsdpControllerTest, AnOwnersStopIsNeverUndoneByARestart) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, controller.Restart()) << "never started: not wanted";
  std::atomic<bool> done{false};
  std::thread restarter([&] {
    while (!done.load()) (void)controller.Restart();  // any result is possible here
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(0, controller.Start());
    // A restart between its stop and its start leaves nothing to stop; the
    // wish is cleared all the same.
    const TMV_Result stopped = controller.Stop();
    EXPECT_TRUE(stopped == 0 || stopped == TMV_ERROR_INVALID_STATE) << stopped;
  }
  done.store(true);
  restarter.join();
  EXPECT_FALSE(controller.IsStarted());
  EXPECT_FALSE(Device().IsStarted());
  EXPECT_TRUE(CanBindPlain(false));
  EXPECT_TRUE(CanBindPlain(true));
}

TEST_F(SsdpControllerTest, PushesDuringRestartsNeverMeetADeletedService) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, m_device->SetStateVariable(kVolumeType, "Volume", "30"));
  ASSERT_EQ(0, controller.Start());
  std::atomic<bool> done{false};
  std::atomic<int> applied{0};
  std::vector<std::thread> pushers;
  for (int p = 0; p < 4; ++p) {
    pushers.emplace_back([&, p] {
      for (int i = 0; !done.load(); ++i) {
        const std::string value = std::to_string((i + p) % 100);
        const TMV_Result result = m_device->SetStateVariable(kVolumeType, "Volume", value.c_str());
        if (result == 0) ++applied;
        if (result != 0 && result != TMV_ERROR_NO_SUCH_ITEM) ADD_FAILURE() << result;
      }
    });
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, controller.Restart());
  done.store(true);
  for (std::thread& pusher : pushers) pusher.join();
  EXPECT_GT(applied.load(), 0);
  ASSERT_EQ(0, controller.Stop());
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, m_device->SetStateVariable(kVolumeType, "Volume", "30"));
}

TEST_F(SsdpControllerTest, RestartsLeaveThreadsAndDescriptorsAsTheyWere) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(IdleMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  ASSERT_EQ(0, controller.Restart());  // the first one may warm up pools
  const int threads = CountThreads();
  const int descriptors = CountDescriptors();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, controller.Restart());
  // Tasks of the last start end on their own schedule, and the first
  // reading may have caught a search answer's or an announcement's socket
  // in flight: what must hold is that nothing is left over, so wait until
  // neither count is above its first reading.
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads; }))
      << CountThreads() << " vs " << threads;
  EXPECT_TRUE(WaitUntil([&] { return CountDescriptors() <= descriptors; }))
      << CountDescriptors() << " vs " << descriptors;
  ASSERT_EQ(0, controller.Stop());
}

// ---- The interface monitor ----

TEST(SsdpInterfaceSignature, NamesEachChosenInterfaceWithItsAddressesAndScopes) {
  if (!quorbel_test::InTestNetwork()) GTEST_SKIP() << "needs scripts/in-test-netns";
  const std::string ll = Qv0LinkLocal();
  ASSERT_FALSE(ll.empty());
  const std::string expected = "qv0:10.77.0.1,fd77::1@0," + ll + "@" +
                               std::to_string(quorbel_test::KernelIndexOf("qv0")) + ",;";
  EXPECT_EQ(expected, FRW_UPnPController::GetInterfaceSignature().GetChars());
}

class SsdpInterfaceMonitorNetworkChange : public SsdpControllerTest {
 protected:
  void TearDown() override {
    if (m_addedAddress) (void)Shell("ip addr del 10.77.0.9/24 dev qv0");
    (void)Shell("ip link set qv0 up");
  }
  bool AddAddress() {
    m_addedAddress = Shell("ip addr add 10.77.0.9/24 dev qv0");
    return m_addedAddress;
  }
  bool RemoveAddress() {
    m_addedAddress = !Shell("ip addr del 10.77.0.9/24 dev qv0");
    return !m_addedAddress;
  }
  bool m_addedAddress = false;
};

TEST_F(SsdpInterfaceMonitorNetworkChange, AnAddedAddressRestartsWithALargerBootId) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(QuickMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  const uint32_t bootId = Device().LastBootId();
  ASSERT_TRUE(AddAddress());
  ASSERT_TRUE(WaitUntil([&] { return Device().Starts() >= 2; }));
  EXPECT_GT(Device().LastBootId(), bootId);
  // The new address is joined too; the kernel counts one membership per
  // interface, so the second join on qv0 reads "no-multicast".
  const std::vector<std::string> texts = StatusOf(controller);
  EXPECT_TRUE(Contains(texts, "qv0|10.77.0.9|IPv4|joined") ||
              Contains(texts, "qv0|10.77.0.9|IPv4|no-multicast"));
  ASSERT_EQ(0, controller.Stop());
}

// A GENA request to the test device's AVTransport on a connection of its
// own; an answer with status 0 when none came.
quorbel_test::Answer EventRequest(const std::string& url, uint16_t port,
                                  const std::string& headers) {
  quorbel_test::RawClient client;
  quorbel_test::Answer answer;
  if (client.Connect("127.0.0.1", port) &&
      client.Send("SUBSCRIBE " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                  "Content-Length: 0\r\n\r\n")) {
    (void)quorbel_test::ReadAnswer(client, answer);  // status 0 tells
  }
  return answer;
}

// A control point that hears the new alive before the byebye drops the
// device it has just found again; the byebye must come first. The restart
// made the services anew, so a subscription from before it is unknown.
TEST_F(SsdpInterfaceMonitorNetworkChange, AnAddedAddressSaysByebyeFirstAndForgetsOldSubscriptions) {
  using quorbel_test::HeaderOf;
  std::unique_ptr<quorbel_test::PeerSocket> group;
  quorbel_test::InPeer([&] { group = quorbel_test::PeerSocket::Open(false, "0.0.0.0", 1900); });
  ASSERT_NE(nullptr, group);
  ASSERT_TRUE(group->JoinGroup("239.255.255.250"));
  const DeviceRef device(new quorbel_test::TestDevice());
  FRW_UPnPController controller;
  controller.SetMonitorTimings(QuickMonitor());
  ASSERT_EQ(0, controller.AddDevice(device));
  ASSERT_EQ(0, controller.Start());

  // Reads the group until the count of alives is reached; the NTS and NT
  // of each NOTIFY, in order.
  std::vector<std::pair<std::string, std::string>> heard;
  auto hearAlives = [&](int count) {
    int alives = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    quorbel_test::Datagram datagram;
    while (alives < count && std::chrono::steady_clock::now() < limit) {
      if (!group->Receive(datagram, 100) || datagram.bytes.compare(0, 6, "NOTIFY") != 0) continue;
      heard.emplace_back(HeaderOf(datagram.bytes, "NTS"), HeaderOf(datagram.bytes, "NT"));
      if (heard.back().first == "ssdp:alive") ++alives;
    }
    return alives == count;
  };
  ASSERT_TRUE(hearAlives(5));
  (void)group->ReceiveUntilQuiet(100);
  heard.clear();

  quorbel_test::EventReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.IsListening());
  const std::string eventUrl =
      quorbel_test::ServiceUrl(*device, quorbel_test::kTestAvTransportType, 'e');
  const quorbel_test::Answer granted = EventRequest(
      eventUrl, device->GetPort(), "CALLBACK: <" + receiver.Url() + ">\r\nNT: upnp:event\r\n");
  ASSERT_EQ(200, granted.status);
  const std::string sid = granted.Header("SID");
  ASSERT_TRUE(receiver.WaitForCount(1));
  const long bootId = SearchBootId();

  ASSERT_TRUE(AddAddress());
  ASSERT_TRUE(hearAlives(5));
  std::vector<std::string> byebyes;
  for (const auto& notify : heard) {
    if (notify.first == "ssdp:alive") break;
    EXPECT_EQ("ssdp:byebye", notify.first);
    if (std::find(byebyes.begin(), byebyes.end(), notify.second) == byebyes.end()) {
      byebyes.push_back(notify.second);
    }
  }
  EXPECT_EQ(5u, byebyes.size()) << "each target's byebye before the first new alive";
  EXPECT_GT(SearchBootId(), bootId);

  // The port is read once the restart is over (the flag orders it).
  ASSERT_TRUE(WaitUntil([&] { return controller.IsStarted(); }));
  const quorbel_test::Answer renewed =
      EventRequest(eventUrl, device->GetPort(), "SID: " + sid + "\r\n");
  EXPECT_EQ(412, renewed.status);
  EXPECT_FALSE(renewed.Has("SID"));
  ASSERT_EQ(0, controller.Stop());
}

TEST_F(SsdpInterfaceMonitorNetworkChange, ALinkDownMovesOntoLoopbackAndUpBringsItBack) {
  FRW_UPnPController controller;
  controller.SetMonitorTimings(QuickMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  ASSERT_TRUE(Shell("ip link set qv0 down"));
  EXPECT_TRUE(WaitUntil([&] {
    return controller.IsStarted() && Contains(StatusOf(controller), "lo|127.0.0.1|IPv4|joined");
  }));
  EXPECT_TRUE(IsMember("lo", kIgmpSsdp, false));
  ASSERT_TRUE(Shell("ip link set qv0 up"));
  EXPECT_TRUE(WaitUntil([&] {
    return controller.IsStarted() && Contains(StatusOf(controller), "qv0|10.77.0.1|IPv4|joined");
  }));
  EXPECT_FALSE(Contains(StatusOf(controller), "lo|127.0.0.1|IPv4|joined"));
  ASSERT_EQ(0, controller.Stop());
}

TEST_F(SsdpInterfaceMonitorNetworkChange, AFailedRestartIsRetriedWhileTheOwnerWantsItRunning) {
  std::unique_ptr<quorbel_test::PeerSocket> group;
  quorbel_test::InPeer([&] { group = quorbel_test::PeerSocket::Open(false, "0.0.0.0", 1900); });
  ASSERT_NE(nullptr, group);
  ASSERT_TRUE(group->JoinGroup("239.255.255.250"));
  FRW_UPnPController controller;
  controller.SetMonitorTimings(QuickMonitor());
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  Device().SetFailStarts(true);
  ASSERT_TRUE(AddAddress());
  ASSERT_TRUE(WaitUntil([&] { return !controller.IsStarted(); }));
  EXPECT_TRUE(controller.IsWantedRunning());
  // Stopped: whatever the first start sent is over.
  (void)group->ReceiveUntilQuiet(300);
  Device().SetFailStarts(false);
  EXPECT_TRUE(WaitUntil([&] { return controller.IsStarted() && Device().Starts() >= 2; }));
  // And control points hear of it again.
  bool alive = false;
  quorbel_test::Datagram datagram;
  for (int i = 0; i < 50 && !alive; ++i) {
    alive = group->Receive(datagram, 100) &&
            quorbel_test::HeaderOf(datagram.bytes, "NTS") == "ssdp:alive";
  }
  EXPECT_TRUE(alive);
  ASSERT_EQ(0, controller.Stop());
}

// Counts the monitor's comparisons. Asked to, it holds the monitor after a
// comparison that saw a change, before its settling, until the thread
// destroying the controller is asleep (waiting for the monitor), so the
// destruction meets the monitor settling whatever the machine's pace.
class ComparisonWatch : public FRW_UPnPRestartSeam {
 public:
  void BetweenStopAndStart() override {}
  void AfterComparison(bool changed) override {
    if (changed) {
      ++m_changes;
      // Bounded: should the state never read asleep, the settling only
      // begins sooner.
      (void)WaitUntil([this] {
        const pid_t destroyer = m_destroyer.load();
        return !m_holdForDestroyer.load() ||
               (destroyer != 0 && quorbel_test::IsThreadSleeping(destroyer));
      });
    }
    ++m_comparisons;
  }
  int Comparisons() const { return m_comparisons.load(); }
  int Changes() const { return m_changes.load(); }
  void HoldForDestroyer() { m_holdForDestroyer.store(true); }
  // Called by the destroying thread just before the destruction.
  void Destroying() { m_destroyer.store(gettid()); }

 private:
  std::atomic<int> m_comparisons{0};
  std::atomic<int> m_changes{0};
  std::atomic<bool> m_holdForDestroyer{false};
  std::atomic<pid_t> m_destroyer{0};
};

TEST_F(SsdpInterfaceMonitorNetworkChange, AStoppedControllerIsNotRestarted) {
  ComparisonWatch watch;
  FRW_UPnPController controller;
  controller.SetMonitorTimings(QuickMonitor());
  controller.SetRestartSeam(&watch);
  ASSERT_EQ(0, controller.AddDevice(m_device));
  ASSERT_EQ(0, controller.Start());
  ASSERT_EQ(0, controller.Stop());
  ASSERT_TRUE(AddAddress());
  // The monitor saw the change, and compared once more after it had settled
  // and decided: that decision must not have started it.
  ASSERT_TRUE(WaitUntil([&] { return watch.Changes() >= 1; }));
  const int seen = watch.Comparisons();
  ASSERT_TRUE(WaitUntil([&] { return watch.Comparisons() > seen; }));
  EXPECT_FALSE(controller.IsStarted());
  EXPECT_EQ(1, Device().Starts());
}

TEST_F(SsdpInterfaceMonitorNetworkChange,
       AControllerDestroyedWhileTheMonitorSettlesIsNotRestarted) {
  FRW_InterfaceMonitorTimings timings = QuickMonitor();
  timings.settleTime = TMV_TimeStamp::FromMilliseconds(3000);
  ComparisonWatch watch;
  watch.HoldForDestroyer();
  {
    FRW_UPnPController controller;
    controller.SetMonitorTimings(timings);
    controller.SetRestartSeam(&watch);
    ASSERT_EQ(0, controller.AddDevice(m_device));
    ASSERT_EQ(0, controller.Start());
    ASSERT_TRUE(AddAddress());
    // The monitor has seen the change; held until the destruction waits
    // for it, it then settles into the stop.
    ASSERT_TRUE(WaitUntil([&] { return watch.Changes() >= 1; }));
    watch.Destroying();
  }
  EXPECT_EQ(1, Device().Starts());
  EXPECT_FALSE(m_device->IsStarted());
}

// Holds a restart between its stop and its start until the thread that
// destroys the controller is asleep: past the destructor's first lock and
// waiting for the monitor that runs this restart.
class DestructionGate : public FRW_UPnPRestartSeam {
 public:
  void BetweenStopAndStart() override {
    m_inRestart.store(true);
    // Bounded: should the state never read asleep, the restart only goes
    // on sooner.
    (void)WaitUntil([this] {
      const pid_t destroyer = m_destroyer.load();
      return destroyer != 0 && quorbel_test::IsThreadSleeping(destroyer);
    });
  }
  bool InRestart() const { return m_inRestart.load(); }
  // Called by the destroying thread just before the destruction.
  void Destroying() { m_destroyer.store(gettid()); }

 private:
  std::atomic<bool> m_inRestart{false};
  std::atomic<pid_t> m_destroyer{0};
};

// The owner here never stops the controller: the destructor alone must take
// everything down, also the monitor of a restart it came into.
TEST_F(SsdpInterfaceMonitorNetworkChange, AControllerDestroyedDuringARestartLeavesNothingRunning) {
  // A sanitizer adds a thread of its own at the first thread start: it
  // belongs in the counts below.
  std::thread([] {}).join();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int threadsBefore = CountThreads();
    DestructionGate gate;
    std::unique_ptr<FRW_UPnPController> controller(new FRW_UPnPController());
    controller->SetMonitorTimings(QuickMonitor());
    controller->SetRestartSeam(&gate);
    ASSERT_EQ(0, controller->AddDevice(m_device));
    ASSERT_EQ(0, controller->Start());
    ASSERT_TRUE(round % 2 == 0 ? AddAddress() : RemoveAddress());
    ASSERT_TRUE(WaitUntil([&] { return gate.InRestart(); }));
    gate.Destroying();
    controller.reset();
    EXPECT_FALSE(m_device->IsStarted());
    EXPECT_TRUE(CanBindPlain(false));
    // No monitor outlives its controller.
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threadsBefore; }))
        << CountThreads() << " vs " << threadsBefore;
  }
}

}  // namespace
