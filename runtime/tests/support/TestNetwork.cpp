#include "runtime/tests/support/TestNetwork.h"

#include <sys/stat.h>

#include <cstdlib>

namespace quorbel_test {

namespace {

bool SameNamespace(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return true;  // unknown: assume the host's
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool InTestNetwork() {
  // Both checks: the script's variable says the set-up is complete, and the
  // namespace itself must differ from the host's, whatever the environment.
  return Env("QUORBEL_TEST_NETNS") == "1" &&
         !SameNamespace("/proc/self/ns/net", "/proc/1/ns/net");
}

std::string TestVethName() { return InTestNetwork() ? Env("QUORBEL_TEST_VETH") : ""; }

std::string TestPeerNamespace() { return InTestNetwork() ? Env("QUORBEL_TEST_PEER_NETNS") : ""; }

}  // namespace quorbel_test
