// Guards for tests that open sockets: they run only inside the private
// network namespace that scripts/in-test-netns makes, never on the machine's
// real interfaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorbel_test {

// True when this process runs in a network namespace of its own (not the
// init process's) that the test script set up.
bool InTestNetwork();

// The veth interface of the test namespace ("qv0"), or empty when none.
std::string TestVethName();

// The peer namespace's path for setns, or empty when none.
std::string TestPeerNamespace();

// One IPv6 address of an interface from the kernel's own table
// (/proc/net/if_inet6), read without the runtime so tests can check it.
struct KernelIpv6 {
  std::string address;  // 32 hex digits
  uint32_t index;
  uint32_t prefix;
};

// The interface's IPv6 addresses in the kernel's table; reading a file only.
std::vector<KernelIpv6> KernelIpv6Of(const std::string& name);

// The interface's index from the same table: 0 when it has no IPv6 address.
uint32_t KernelIndexOf(const std::string& name);

}  // namespace quorbel_test

// Skips the test with a reason unless it may use the network.
#define QUORBEL_REQUIRE_TEST_NETWORK()                                            \
  do {                                                                            \
    if (!quorbel_test::InTestNetwork())                                           \
      GTEST_SKIP() << "needs the private test network namespace (run via "        \
                      "scripts/in-test-netns); never uses the host's interfaces"; \
  } while (0)

// Skips unless the test namespace has its veth pair.
#define QUORBEL_REQUIRE_TEST_VETH()                                        \
  do {                                                                     \
    QUORBEL_REQUIRE_TEST_NETWORK();                                        \
    if (quorbel_test::TestVethName().empty())                              \
      GTEST_SKIP() << "needs the veth pair of the test network namespace"; \
  } while (0)
