// A real control point against the receiver's renderer: the npm
// upnp-mediarenderer-client (receiver/tests/node, pinned by its lockfile)
// finds the renderer the facade started, subscribes and takes the initial
// events, casts, plays, pauses, stops and sets the volume, and reads each
// pushed state back. The facade binds port 1900, so the suite's name holds
// "Ssdp".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"

namespace {

constexpr const char* kNode = "/usr/bin/node";
constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000d005";
const std::string kClientDir = std::string(QUORBEL_TESTDATA_DIR) + "/../receiver/tests/node";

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

TEST(SsdpRendererNode, casts_drives_and_reads_back_the_renderer) {
  QUORBEL_REQUIRE_TEST_VETH();
  // The test command installs both: missing, they are a fault of the set-up.
  ASSERT_EQ(0, access(kNode, X_OK)) << "needs " << kNode << " (nodejs)";
  ASSERT_EQ(0, access((kClientDir + "/node_modules/upnp-mediarenderer-client").c_str(), R_OK))
      << "the client is not installed (scripts/install-deps test runs npm ci in " << kClientDir
      << ")";
  quorbel_test::PushingCallbacks callbacks;
  dlna_renderer* handle = dlna_create("Quorbel node test", kUuid, 0, &callbacks.Callbacks());
  ASSERT_NE(nullptr, handle);
  callbacks.SetHandle(handle);
  ASSERT_EQ(0, dlna_set_sink_protocol_info(handle, FRW_RECEIVER_SINK_PROTOCOL_INFO));
  ASSERT_EQ(0, dlna_start(handle));

  std::string output;
  const int status =
      RunCommand("nsenter --net=" + quorbel_test::TestPeerNamespace() + " " + kNode + " " +
                     kClientDir + "/renderer_client.js --udn uuid:" + kUuid + " --timeout 60",
                 output);
  EXPECT_EQ(0, dlna_stop(handle));
  dlna_destroy(handle);
  EXPECT_EQ(0, status) << output;
  for (const char* step :
       {"step: sink list of 15 entries", "step: initial event of AVTransport",
        "step: initial event of RenderingControl", "step: loaded", "step: state PLAYING",
        "step: state PAUSED_PLAYBACK", "step: state STOPPED", "step: state 30"}) {
    EXPECT_NE(std::string::npos, output.find(step)) << step << "\n" << output;
  }
}

}  // namespace
