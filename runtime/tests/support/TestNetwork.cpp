#include "runtime/tests/support/TestNetwork.h"

#include <sys/stat.h>

#include <cstdlib>

namespace quorbel_test {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool InTestNetwork() {
  // Both checks: the script's variable says the set-up is complete, and this
  // process's namespace must differ from the one the script started in.
  // /proc/1 may be unreadable in a sandbox, so the script records the host's.
  if (Env("QUORBEL_TEST_NETNS") != "1") return false;
  std::string host = Env("QUORBEL_HOST_NETNS_ID");
  struct stat own;
  if (host.empty() || stat("/proc/self/ns/net", &own) != 0) return false;
  return std::to_string(own.st_ino) != host;
}

std::string TestVethName() { return InTestNetwork() ? Env("QUORBEL_TEST_VETH") : ""; }

std::string TestPeerNamespace() { return InTestNetwork() ? Env("QUORBEL_TEST_PEER_NETNS") : ""; }

}  // namespace quorbel_test
