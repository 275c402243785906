#include "runtime/tests/support/TestNetwork.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::vector<KernelIpv6> KernelIpv6Of(const std::string& name) {
  std::vector<KernelIpv6> found;
  std::ifstream table("/proc/net/if_inet6");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, index, prefix, scope, flags, interface;
    fields >> address >> index >> prefix >> scope >> flags >> interface;
    if (interface != name) continue;
    found.push_back({address, static_cast<uint32_t>(std::stoul(index, nullptr, 16)),
                     static_cast<uint32_t>(std::stoul(prefix, nullptr, 16))});
  }
  return found;
}

uint32_t KernelIndexOf(const std::string& name) {
  const std::vector<KernelIpv6> addresses = KernelIpv6Of(name);
  return addresses.empty() ? 0 : addresses.front().index;
}

}  // namespace quorbel_test
