// A real control point against the receiver's renderer: GUPnP 1.6 (through
// python3-gi, in the peer namespace) finds the renderer the facade started,
// reads it, subscribes, casts, plays, pauses, stops and sets the volume,
// and hears each pushed state in LastChange. The facade binds port 1900,
// so the suite's name holds "Ssdp".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/facade/dlna_renderer_internal.h"
#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000d004";
const std::string kScript = std::string(QUORBEL_TESTDATA_DIR) +
                            "/../receiver/tests/support/gupnp_renderer_control_point.py";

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

TEST(SsdpRendererGupnp, casts_drives_and_hears_the_renderer) {
  QUORBEL_REQUIRE_TEST_VETH();
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "needs " << kPython << " (python3-gi)";
  quorbel_test::PushingCallbacks callbacks;
  dlna_renderer* handle = dlna_create("Quorbel GUPnP test", kUuid, 0, &callbacks.Callbacks());
  ASSERT_NE(nullptr, handle);
  callbacks.SetHandle(handle);
  ASSERT_EQ(0, dlna_set_sink_protocol_info(handle, FRW_RECEIVER_SINK_PROTOCOL_INFO));
  ASSERT_EQ(0, dlna_start(handle));

  std::string output;
  const int status =
      RunCommand("nsenter --net=" + quorbel_test::TestPeerNamespace() + " " + kPython + " " +
                     kScript + " --udn uuid:" + kUuid + " --timeout 60",
                 output);
  EXPECT_EQ(0, dlna_stop(handle));
  dlna_destroy(handle);
  if (status == 2) GTEST_SKIP() << "GUPnP 1.6 is not installed (scripts/install-deps test)";
  EXPECT_EQ(0, status) << output;
  for (const char* step :
       {"SCPD of AVTransport: 15 actions", "SCPD of ConnectionManager: 3 actions",
        "SCPD of RenderingControl: 8 actions", "step: event TransportState val=\"PLAYING\"",
        "step: event TransportState val=\"PAUSED_PLAYBACK\"", "step: event val=\"30\""}) {
    EXPECT_NE(std::string::npos, output.find(step)) << step << "\n" << output;
  }
}

}  // namespace
