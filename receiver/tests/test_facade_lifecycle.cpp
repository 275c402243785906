// The facade driving the real controller: start, stop, restart, the SSDP
// port held by someone else, pushes kept across restarts and sent to
// subscribers, pushes racing restarts, and a restart the network causes.
// Every suite binds UDP 1900, hence "Ssdp" in their names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/facade/dlna_renderer_internal.h"
#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/tests/support/EventReceiver.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::CallRecord;
using quorbel_test::ElementText;
using quorbel_test::Query;

constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000d003";
// A fixed port, so that every restart serves on the same one; outside the
// device stack's random range and the ephemeral ports.
constexpr uint16_t kPort = 4000;
const std::string kInstance = "<InstanceID>0</InstanceID>";
const std::string kMaster = "<InstanceID>0</InstanceID><Channel>Master</Channel>";

FRW_InterfaceMonitorTimings Monitor(int checkMs) {
  FRW_InterfaceMonitorTimings timings;
  timings.checkInterval = TMV_TimeStamp::FromMilliseconds(checkMs);
  timings.settleTime = TMV_TimeStamp::FromMilliseconds(50);
  timings.pollStep = TMV_TimeStamp::FromMilliseconds(10);
  return timings;
}

std::string Out(const char* type, const std::string& action, const std::string& arguments,
                const std::string& output) {
  const Answer answer = Query(kPort, kUuid, type, action, arguments);
  return answer.status == 200 ? ElementText(answer.body, output)
                              : "<status " + std::to_string(answer.status) + ">";
}

// UDP 1900 bound without address reuse in one family, so no one else can
// bind it while this lives.
class HeldPort {
 public:
  explicit HeldPort(bool ipv6) {
    m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ipv6) {
      const int on = 1;
      ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(1900);
      m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(1900);
      m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
  }
  ~HeldPort() { ::close(m_fd); }
  bool IsBound() const { return m_bound; }

 private:
  int m_fd;
  bool m_bound = false;
};

class SsdpFacadeLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_handle = dlna_create("Quorbel test", kUuid, kPort, &m_calls.Callbacks());
    ASSERT_NE(nullptr, m_handle);
    m_handle->upnp->SetMonitorTimings(Monitor(600000));
    ASSERT_EQ(0, dlna_set_sink_protocol_info(m_handle, FRW_RECEIVER_SINK_PROTOCOL_INFO));
  }
  void TearDown() override {
    if (m_handle != nullptr) {
      EXPECT_EQ(0, dlna_stop(m_handle));
      dlna_destroy(m_handle);
    }
  }

  // Subscribes the receiver to the service's events; the SID or empty.
  std::string Subscribe(const char* type, const quorbel_test::EventReceiver& receiver) {
    return quorbel_test::Subscribe(kPort, kUuid, type, receiver.Url());
  }

  CallRecord m_calls;
  dlna_renderer* m_handle = nullptr;
};

TEST_F(SsdpFacadeLifecycle, start_serves_a_second_start_is_refused_and_stop_ends_it) {
  ASSERT_EQ(0, dlna_start(m_handle));
  EXPECT_EQ(kPort, dlna_get_http_port(m_handle));
  EXPECT_EQ("NO_MEDIA_PRESENT",
            Out(FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance, "CurrentTransportState"));
  EXPECT_EQ(
      200,
      Query(kPort, kUuid, FRW_AV_TRANSPORT_TYPE, "Play", kInstance + "<Speed>1</Speed>").status);
  EXPECT_EQ("play", m_calls.Take());

  EXPECT_EQ(-2, dlna_start(m_handle));
  EXPECT_TRUE(m_handle->upnp->IsStarted());
  EXPECT_EQ("100", Out(FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster, "CurrentVolume"));

  EXPECT_EQ(0, dlna_stop(m_handle));
  EXPECT_EQ(0, Query(kPort, kUuid, FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance).status);
  EXPECT_EQ(0, dlna_stop(m_handle)) << "stopping a stopped controller is no failure";
  EXPECT_EQ(-1, dlna_restart(m_handle)) << "not wanted running";

  // Started again, the one device serves again.
  ASSERT_EQ(0, dlna_start(m_handle));
  EXPECT_EQ("NO_MEDIA_PRESENT",
            Out(FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance, "CurrentTransportState"));
  EXPECT_EQ(0, dlna_restart(m_handle));
  EXPECT_EQ("NO_MEDIA_PRESENT",
            Out(FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance, "CurrentTransportState"));
}

// A retry must not list the device twice: the second start of the same
// device would fail the whole controller start.
TEST_F(SsdpFacadeLifecycle, start_fails_while_the_ssdp_port_is_held_and_a_retry_succeeds) {
  {
    HeldPort ipv4(false);
    HeldPort ipv6(true);
    ASSERT_TRUE(ipv4.IsBound());
    ASSERT_TRUE(ipv6.IsBound());
    EXPECT_EQ(-3, dlna_start(m_handle));
    EXPECT_EQ(-3, dlna_start(m_handle));
    EXPECT_FALSE(m_handle->upnp->IsStarted());
  }
  ASSERT_EQ(0, dlna_start(m_handle));
  EXPECT_EQ("100", Out(FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster, "CurrentVolume"));
}

// The application pushes only changes: after a restart the kept values
// must be back, and later pushes reach new subscribers.
TEST_F(SsdpFacadeLifecycle, pushed_values_survive_restarts_and_reach_subscribers) {
  ASSERT_EQ(0, dlna_start(m_handle));
  ASSERT_EQ(0, dlna_set_uri(m_handle, "http://10.77.0.2:8000/a.mp4", ""));
  ASSERT_EQ(0, dlna_set_transport_state(m_handle, "PLAYING"));
  ASSERT_EQ(0, dlna_set_volume(m_handle, 33));
  ASSERT_EQ(0, dlna_set_mute(m_handle, 1));
  ASSERT_EQ(0, dlna_set_position(m_handle, 1, "0:00:05", "0:04:00"));
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_EQ(0, dlna_restart(m_handle));
    EXPECT_EQ("PLAYING",
              Out(FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance, "CurrentTransportState"));
    EXPECT_EQ("http://10.77.0.2:8000/a.mp4",
              Out(FRW_AV_TRANSPORT_TYPE, "GetMediaInfo", kInstance, "CurrentURI"));
    EXPECT_EQ("0:04:00", Out(FRW_AV_TRANSPORT_TYPE, "GetMediaInfo", kInstance, "MediaDuration"));
    EXPECT_EQ("0:00:05", Out(FRW_AV_TRANSPORT_TYPE, "GetPositionInfo", kInstance, "RelTime"));
    EXPECT_EQ("33", Out(FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster, "CurrentVolume"));
    EXPECT_EQ("1", Out(FRW_RENDERING_CONTROL_TYPE, "GetMute", kMaster, "CurrentMute"));
    EXPECT_EQ(FRW_RECEIVER_SINK_PROTOCOL_INFO,
              Out(FRW_CONNECTION_MANAGER_TYPE, "GetProtocolInfo", "", "Sink"));
  }

  quorbel_test::EventReceiver avt("127.0.0.1");
  quorbel_test::EventReceiver rc("127.0.0.1");
  ASSERT_TRUE(avt.IsListening() && rc.IsListening());
  ASSERT_FALSE(Subscribe(FRW_AV_TRANSPORT_TYPE, avt).empty());
  ASSERT_FALSE(Subscribe(FRW_RENDERING_CONTROL_TYPE, rc).empty());
  ASSERT_TRUE(avt.WaitForCount(1));
  ASSERT_TRUE(rc.WaitForCount(1));
  // The initial events carry the kept values.
  EXPECT_NE(std::string::npos, avt.Received()[0].body.find("PLAYING"));
  EXPECT_NE(std::string::npos, rc.Received()[0].body.find("33"));

  ASSERT_EQ(0, dlna_set_transport_state(m_handle, "PAUSED_PLAYBACK"));
  ASSERT_EQ(0, dlna_set_volume(m_handle, 21));
  ASSERT_TRUE(avt.WaitForCount(2));
  ASSERT_TRUE(rc.WaitForCount(2));
  const std::string avtEvent = avt.Received()[1].body;
  const std::string rcEvent = rc.Received()[1].body;
  EXPECT_NE(std::string::npos, avtEvent.find("LastChange")) << avtEvent;
  EXPECT_NE(std::string::npos, avtEvent.find("PAUSED_PLAYBACK")) << avtEvent;
  EXPECT_EQ(std::string::npos, avtEvent.find("RelativeTimePosition")) << avtEvent;
  EXPECT_NE(std::string::npos, rcEvent.find("21")) << rcEvent;
  EXPECT_NE(std::string::npos, rcEvent.find("Master")) << rcEvent;
}

// Two threads push while a third restarts: no push may meet a service
// being deleted, and the last values pushed are the ones answered.
TEST_F(SsdpFacadeLifecycle, pushes_from_two_threads_race_restarts_safely) {
  ASSERT_EQ(0, dlna_start(m_handle));
  std::atomic<bool> done{false};
  std::thread volume([&] {
    for (int i = 0; !done.load(); i = (i + 1) % 100) EXPECT_EQ(0, dlna_set_volume(m_handle, i));
    EXPECT_EQ(0, dlna_set_volume(m_handle, 77));
  });
  std::thread transport([&] {
    for (int i = 0; !done.load(); ++i) {
      EXPECT_EQ(0, dlna_set_transport_state(m_handle, i % 2 ? "PLAYING" : "PAUSED_PLAYBACK"));
      EXPECT_EQ(0, dlna_set_position(m_handle, 1, i % 2 ? "0:00:01" : "0:00:02", "0:01:00"));
    }
    EXPECT_EQ(0, dlna_set_transport_state(m_handle, "STOPPED"));
  });
  std::thread restarts([&] {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0, dlna_restart(m_handle));
    done.store(true);
  });
  restarts.join();
  volume.join();
  transport.join();
  EXPECT_EQ("77", Out(FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster, "CurrentVolume"));
  EXPECT_EQ("STOPPED",
            Out(FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance, "CurrentTransportState"));
  ASSERT_EQ(0, dlna_restart(m_handle));
  EXPECT_EQ("77", Out(FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster, "CurrentVolume"));
}

// A handle destroyed while running stops first: no connection thread may
// still call the delegate it deletes.
TEST_F(SsdpFacadeLifecycle, destroy_without_stop_stops_first) {
  ASSERT_EQ(0, dlna_start(m_handle));
  std::atomic<bool> done{false};
  std::thread player([&] {
    while (!done.load()) {
      (void)Query(kPort, kUuid, FRW_AV_TRANSPORT_TYPE, "Play", kInstance + "<Speed>1</Speed>");
    }
  });
  ASSERT_TRUE(m_calls.WaitForCall());
  dlna_destroy(m_handle);
  m_handle = nullptr;
  done.store(true);
  player.join();
}

class SsdpFacadeNetworkChange : public SsdpFacadeLifecycle {
 protected:
  void TearDown() override {
    if (m_addedAddress) (void)std::system("ip addr del 10.77.0.9/24 dev qv0");
    SsdpFacadeLifecycle::TearDown();
  }
  bool m_addedAddress = false;
};

TEST_F(SsdpFacadeNetworkChange, an_address_change_restarts_and_the_pushed_values_stay) {
  QUORBEL_REQUIRE_TEST_VETH();
  m_handle->upnp->SetMonitorTimings(Monitor(100));
  ASSERT_EQ(0, dlna_start(m_handle));
  ASSERT_EQ(0, dlna_set_uri(m_handle, "http://10.77.0.2:8000/a.mp4", ""));
  ASSERT_EQ(0, dlna_set_transport_state(m_handle, "PLAYING"));
  ASSERT_EQ(0, dlna_set_volume(m_handle, 42));

  m_addedAddress = std::system("ip addr add 10.77.0.9/24 dev qv0") == 0;
  ASSERT_TRUE(m_addedAddress);
  // The restart's start joins the new address; its status is read under
  // the controller's lock, after the device has started again.
  ASSERT_TRUE(quorbel_test::WaitUntil([&] {
    TMV_List<TMV_String> texts;
    (void)m_handle->upnp->GetMulticastStatus(texts);  // always 0
    for (const TMV_String& text : texts) {
      if (std::string(text.GetChars()).find("10.77.0.9") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ("PLAYING",
            Out(FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", kInstance, "CurrentTransportState"));
  EXPECT_EQ("http://10.77.0.2:8000/a.mp4",
            Out(FRW_AV_TRANSPORT_TYPE, "GetMediaInfo", kInstance, "CurrentURI"));
  EXPECT_EQ("1", Out(FRW_AV_TRANSPORT_TYPE, "GetMediaInfo", kInstance, "NrTracks"));
  EXPECT_EQ("42", Out(FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster, "CurrentVolume"));
}

}  // namespace
