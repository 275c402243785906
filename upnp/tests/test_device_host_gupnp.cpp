// A real control point against the device host: GUPnP 1.6 (through
// python3-gi, in the peer namespace) finds the started test device over
// IPv4 and over IPv6 link-local, reads its description and SCPDs,
// subscribes, invokes Play and hears the event. The device announces and
// binds port 1900, so the suite's name holds "Ssdp": it runs alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/tests/support/TestNetwork.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

using quorbel_test::SsdpListeners;
using quorbel_test::TestDevice;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kScript =
    std::string(QUORBEL_TESTDATA_DIR) + "/../upnp/tests/support/gupnp_control_point.py";

// Runs the command, gathering what it prints; its exit status, or -1.
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  const int status =
      RunCommand("nsenter --net=" + quorbel_test::TestPeerNamespace() + " " + kPython + " " +
                     kScript + " --family " + std::to_string(GetParam()) +
                     " --udn uuid:" + quorbel_test::kTestDeviceUuid + " --friendly-name '" +
                     device.GetFriendlyName().GetChars() + "' --timeout 20",
                 output);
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

}  // namespace
