// Guards for tests that open sockets: they run only inside the private
// network namespace that scripts/in-test-netns makes, never on the machine's
// real interfaces.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quorbel_test {

// True when this process runs in a network namespace of its own (not the
// init process's) that the test script set up.
bool InTestNetwork();

// The veth interface of the test namespace ("qv0"), or empty when none.
std::string TestVethName();

// The peer namespace's path for setns, or empty when none.
std::string TestPeerNamespace();

}  // namespace quorbel_test

// Skips the test with a reason unless it may use the network.
#define QUORBEL_REQUIRE_TEST_NETWORK()                                                       \
  do {                                                                                       \
    if (!quorbel_test::InTestNetwork())                                                      \
      GTEST_SKIP() << "needs the private test network namespace (run via "                 \
                      "scripts/in-test-netns); never uses the host's interfaces";            \
  } while (0)

// Skips unless the test namespace has its veth pair.
#define QUORBEL_REQUIRE_TEST_VETH()                                                          \
  do {                                                                                       \
    QUORBEL_REQUIRE_TEST_NETWORK();                                                          \
    if (quorbel_test::TestVethName().empty())                                                \
      GTEST_SKIP() << "needs the veth pair of the test network namespace";                   \
  } while (0)
