// A real control point against the device host: GUPnP 1.6 (through
// python3-gi, in the peer namespace) finds the started test device over
// IPv4 and over IPv6 link-local, reads its description and SCPDs,
// subscribes, invokes Play and hears the event. The device announces and
// binds port 1900, so the suite's name holds "Ssdp": it runs alone. And,
// with the device started by the controller, GUPnP finds it again after an
// address change and subscribes anew.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/core/FRW_UPnPController.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

using quorbel_test::SsdpListeners;
using quorbel_test::TestDevice;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kScript =
    std::string(QUORBEL_TESTDATA_DIR) + "/../upnp/tests/support/gupnp_control_point.py";

// Runs the command, gathering what it prints and handing each line to
// onLine as it comes; its exit status, or -1.
int RunCommand(const std::string& command, std::string& output,
               const std::function<void(const std::string&)>& onLine = nullptr) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    output += line;
    if (onLine) onLine(line);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ScriptCommand(int family, const TestDevice& device, const std::string& options = "") {
  return "nsenter --net=" + quorbel_test::TestPeerNamespace() + " " + kPython + " " + kScript +
         " --family " + std::to_string(family) + " --udn uuid:" + quorbel_test::kTestDeviceUuid +
         " --friendly-name '" + device.GetFriendlyName().GetChars() + "' --timeout 20" + options;
}

class SsdpGupnpControlPoint : public testing::TestWithParam<int> {};

TEST_P(SsdpGupnpControlPoint, finds_reads_drives_and_hears_the_device) {
  QUORBEL_REQUIRE_TEST_VETH();
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "needs " << kPython << " (python3-gi)";
  SsdpListeners listeners;
  ASSERT_TRUE(listeners.BothListening());
  TestDevice device;
  ASSERT_EQ(TMV_SUCCESS, device.Start(listeners.Group()));

  std::string output;
  const int status = RunCommand(ScriptCommand(GetParam(), device), output);
  EXPECT_EQ(TMV_SUCCESS, device.Stop(listeners.Group()));
  if (status == 2) GTEST_SKIP() << "GUPnP 1.6 is not installed (scripts/install-deps test)";
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("step: event PLAYING")) << output;
  EXPECT_EQ((std::vector<std::string>{"Play"}), device.Actions());
}

INSTANTIATE_TEST_SUITE_P(Families, SsdpGupnpControlPoint, testing::Values(4, 6),
                         [](const testing::TestParamInfo<int>& info) {
                           return "ipv" + std::to_string(info.param);
                         });

// The script holds its subscription when the address is added; the
// monitor restarts the controller (byebye, alive), and GUPnP must drop the
// device, find it again and subscribe to the restarted device.
TEST(SsdpGupnpNetworkChange, finds_the_device_again_after_an_address_change_and_subscribes_anew) {
  QUORBEL_REQUIRE_TEST_VETH();
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "needs " << kPython << " (python3-gi)";
  TMV_Reference<FRW_DeviceHost> device(new TestDevice());
  FRW_UPnPController controller;
  FRW_InterfaceMonitorTimings timings;
  timings.checkInterval = TMV_TimeStamp::FromMilliseconds(100);
  timings.settleTime = TMV_TimeStamp::FromMilliseconds(50);
  timings.pollStep = TMV_TimeStamp::FromMilliseconds(10);
  controller.SetMonitorTimings(timings);
  ASSERT_EQ(TMV_SUCCESS, controller.AddDevice(device));
  ASSERT_EQ(TMV_SUCCESS, controller.Start());

  bool added = false;
  // A leave the script saw before the change was not the restart's.
  bool goneAfterChange = false;
  std::string output;
  const int status =
      RunCommand(ScriptCommand(4, static_cast<TestDevice&>(*device), " --rediscover"), output,
                 [&](const std::string& line) {
                   if (added && line.rfind("step: device gone", 0) == 0) goneAfterChange = true;
                   if (!added && line.rfind("step: initial event", 0) == 0) {
                     added = quorbel_test::HostCommand("ip addr add 10.77.0.9/24 dev qv0");
                   }
                 });
  if (added) (void)quorbel_test::HostCommand("ip addr del 10.77.0.9/24 dev qv0");
  EXPECT_EQ(TMV_SUCCESS, controller.Stop());
  if (status == 2) GTEST_SKIP() << "GUPnP 1.6 is not installed (scripts/install-deps test)";
  EXPECT_TRUE(added) << output
                     << "device starts: " << static_cast<TestDevice&>(*device).ServiceCreations();
  EXPECT_EQ(0, status) << output;
  EXPECT_TRUE(goneAfterChange) << output;
  EXPECT_NE(std::string::npos, output.find("step: subscribed anew")) << output;
}

}  // namespace
