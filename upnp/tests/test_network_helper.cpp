#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "upnp/core/FRW_NetworkHelper.h"

namespace {

constexpr uint32_t kLoopback = TMV_NETWORK_INTERFACE_FLAG_LOOPBACK;
constexpr uint32_t kMulticast = TMV_NETWORK_INTERFACE_FLAG_MULTICAST;
constexpr uint32_t kBroadcast = TMV_NETWORK_INTERFACE_FLAG_BROADCAST;
constexpr uint32_t kPointToPoint = TMV_NETWORK_INTERFACE_FLAG_POINT_TO_POINT;

struct ChoiceCase {
  int line;
  uint32_t flags;
  std::vector<const char*> addresses;  // in the interface's order
  bool withLoopback;
  bool loopbackOnly;
  bool chosen;
};

const ChoiceCase kChoiceCases[] = {
    // An ordinary multicast interface, with each flag combination.
    {__LINE__, kMulticast | kBroadcast, {"10.77.0.1"}, false, false, true},
    {__LINE__, kMulticast | kBroadcast, {"10.77.0.1"}, true, false, true},
    {__LINE__, kMulticast | kBroadcast, {"10.77.0.1"}, false, true, false},
    {__LINE__, kMulticast | kBroadcast, {"10.77.0.1"}, true, true, false},
    // No address: nothing to announce from.
    {__LINE__, kMulticast | kBroadcast, {}, false, false, false},
    {__LINE__, kLoopback | kMulticast, {}, true, true, false},
    // No multicast, or a point-to-point link: no SSDP.
    {__LINE__, kBroadcast, {"10.77.0.1"}, false, false, false},
    {__LINE__, kMulticast | kPointToPoint, {"10.77.0.1"}, false, false, false},
    {__LINE__, kPointToPoint, {"10.77.0.1"}, false, false, false},
    // Loopback only when a flag lets it in, and never without multicast.
    {__LINE__, kLoopback | kMulticast, {"127.0.0.1", "::1"}, false, false, false},
    {__LINE__, kLoopback | kMulticast, {"127.0.0.1", "::1"}, true, false, true},
    {__LINE__, kLoopback | kMulticast, {"127.0.0.1", "::1"}, false, true, true},
    {__LINE__, kLoopback | kMulticast, {"127.0.0.1", "::1"}, true, true, true},
    {__LINE__, kLoopback, {"127.0.0.1", "::1"}, true, true, false},
    // A first address of 0.0.0.0 drops the interface; a later one does not.
    {__LINE__, kMulticast | kBroadcast, {"0.0.0.0", "10.77.0.1"}, false, false, false},
    {__LINE__, kMulticast | kBroadcast, {"10.77.0.1", "0.0.0.0"}, false, false, true},
    // A first address that is IPv6 is never taken for 0.0.0.0.
    {__LINE__, kMulticast, {"fe80::1"}, false, false, true},
    {__LINE__, kMulticast, {"::", "0.0.0.0"}, false, false, true},
    {__LINE__, kMulticast, {"::ffff:0.0.0.0"}, false, false, true},
};

TEST(NetworkHelperChoice, keeps_multicast_interfaces_with_a_usable_first_address) {
  for (const ChoiceCase& row : kChoiceCases) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_NetworkInterface candidate("if0", row.flags);
    for (const char* text : row.addresses) {
      TMV_IpAddress address;
      ASSERT_EQ(TMV_SUCCESS, address.Parse(text));
      const TMV_IpAddress none(address.GetFamily());
      ASSERT_EQ(TMV_SUCCESS,
                candidate.AddAddress(TMV_NetworkInterfaceAddress(address, none, none, none)));
    }
    EXPECT_EQ(row.chosen,
              FRW_NetworkHelper::IsChosen(candidate, row.withLoopback, row.loopbackOnly));
  }
}

std::vector<std::string> NamesOf(const TMV_List<TMV_NetworkInterface*>& interfaces) {
  std::vector<std::string> names;
  for (const TMV_NetworkInterface* networkInterface : interfaces) {
    names.emplace_back(networkInterface->GetName().GetChars());
  }
  return names;
}

void DeleteAll(TMV_List<TMV_NetworkInterface*>& interfaces) {
  for (TMV_NetworkInterface* networkInterface : interfaces) delete networkInterface;
  interfaces.Clear();
}

// The test namespace has loopback (multicast on) and the veth qv0.
struct ListingCase {
  int line;
  bool withLoopback;
  bool loopbackOnly;
  std::vector<std::string> names;
};

TEST(NetworkHelperListing, appends_the_chosen_interfaces_of_the_system_in_its_order) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string veth = quorbel_test::TestVethName();
  const ListingCase cases[] = {
      {__LINE__, false, false, {veth}},
      {__LINE__, true, false, {"lo", veth}},
      {__LINE__, false, true, {"lo"}},
      {__LINE__, true, true, {"lo"}},
  };
  for (const ListingCase& row : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_List<TMV_NetworkInterface*> interfaces;
    // What the caller already holds stays, ahead of the new ones.
    TMV_NetworkInterface* earlier = new TMV_NetworkInterface("earlier", 0);
    ASSERT_EQ(TMV_SUCCESS, interfaces.Add(earlier));
    ASSERT_EQ(TMV_SUCCESS,
              FRW_NetworkHelper::ListInterfaces(interfaces, row.withLoopback, row.loopbackOnly));
    std::vector<std::string> expected{"earlier"};
    expected.insert(expected.end(), row.names.begin(), row.names.end());
    EXPECT_EQ(expected, NamesOf(interfaces));
    // The leak check of the sanitizer build sees that the dropped ones went.
    DeleteAll(interfaces);
  }
}

TEST(NetworkHelperListing, a_pass_takes_the_choice_and_falls_back_to_loopback_alone) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string veth = quorbel_test::TestVethName();
  {
    FRW_ChosenInterfaces interfaces;
    // Each listing replaces the one before; the sanitizer build sees that
    // what was replaced and what is left at the end went.
    ASSERT_EQ(TMV_SUCCESS, interfaces.List(true));
    EXPECT_EQ((std::vector<std::string>{"lo", veth}), NamesOf(interfaces.Get()));
    ASSERT_EQ(TMV_SUCCESS, interfaces.List(false));
    EXPECT_EQ(std::vector<std::string>{veth}, NamesOf(interfaces.Get()));
  }

  // A host whose only interface is loopback, in a namespace of its own on
  // a thread of its own: both passes use loopback, unless it lacks
  // multicast, and then nothing at all.
  struct LoopbackCase {
    const char* multicast;
    std::vector<std::string> names;
  };
  for (const LoopbackCase& row : {LoopbackCase{"on", {"lo"}}, LoopbackCase{"off", {}}}) {
    SCOPED_TRACE(row.multicast);
    bool isolated = false;
    TMV_Result withoutResult = TMV_FAILURE;
    TMV_Result withResult = TMV_FAILURE;
    std::vector<std::string> without, with;
    std::thread thread([&] {
      if (unshare(CLONE_NEWNET) != 0) return;
      // The shell, a child of this thread, shares its new namespace.
      const std::string command =
          std::string("ip link set lo up multicast ") + row.multicast + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return;
      isolated = true;
      FRW_ChosenInterfaces interfaces;
      withoutResult = interfaces.List(false);
      without = NamesOf(interfaces.Get());
      withResult = interfaces.List(true);
      with = NamesOf(interfaces.Get());
    });
    thread.join();
    ASSERT_TRUE(isolated) << "no namespace of its own for the thread";
    EXPECT_EQ(TMV_SUCCESS, withoutResult);
    EXPECT_EQ(row.names, without);
    EXPECT_EQ(TMV_SUCCESS, withResult);
    EXPECT_EQ(row.names, with);
  }
}

}  // namespace
