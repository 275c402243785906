/*
 * Checks the network interface records and the system listing: how a MAC address prints, how a
 * prefix length follows from a netmask, how addresses are copied into an interface record, and
 * what TMV_NetworkInterface::GetNetworkInterfaces reports for the test veth and for loopback.
 * InterfaceList owns the heap records the listing puts into a pointer list. It deletes them before
 * each new fetch and on destruction, and Find looks one up by exact name. The listing tests run
 * after the QUORBEL_REQUIRE checks and compare IPv6 details against what the kernel reports
 * through the support helpers.
 */
#include "runtime/net/TMV_NetworkInterface.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/tests/support/TestAddresses.h"
#include "runtime/tests/support/TestNetwork.h"

namespace {

using quorbel_test::ParseAddress;

// Owns the records of a listing, as every caller must.
class InterfaceList {
 public:
  ~InterfaceList() { Release(); }
  // Releasing first means the records of an earlier fetch are deleted, not lost, before
  // GetNetworkInterfaces fills the list again.
  TMV_Result Fetch() {
    Release();
    return TMV_NetworkInterface::GetNetworkInterfaces(m_list);
  }
  // This is a linear scan that returns the first record whose name matches exactly, or nullptr
  // when none does, so callers assert non-null before they use the result.
  const TMV_NetworkInterface* Find(const std::string& name) const {
    for (const TMV_NetworkInterface* record : m_list) {
      if (name == record->GetName().GetChars()) return record;
    }
    return nullptr;
  }
  const TMV_List<TMV_NetworkInterface*>& Get() const { return m_list; }

 private:
  // The records are deleted and then the node list is cleared, so the destructor after a Fetch
  // cannot delete the same record twice.
  void Release() {
    for (TMV_NetworkInterface* record : m_list) delete record;
    m_list.Clear();
  }
  TMV_List<TMV_NetworkInterface*> m_list;
};

using quorbel_test::KernelIpv6;
using quorbel_test::KernelIpv6Of;

// The 16 address bytes become 32 lower-case hex digits, high nibble first, so a byte 0xfe gives
// "fe". This matches the kernel's textual form for a direct comparison.
std::string HexOf(const TMV_IpAddress& address) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    hex += kDigits[address.AsBytes()[i] >> 4];
    hex += kDigits[address.AsBytes()[i] & 15];
  }
  return hex;
}

// ---- Records ----

TEST(MacAddress, prints_lower_case_pairs_joined_by_colons) {
  TMV_MacAddress mac;
  EXPECT_STREQ("", mac.ToString().GetChars());
  // Twelve bytes let a length past the eight-byte limit be tried, while the first call uses only
  // six of them.
  const uint8_t bytes[12] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0xff, 0xa0, 1, 2, 3, 4};
  mac.SetAddress(1, bytes, 6);
  EXPECT_STREQ("00:1a:2b:3c:4d:5e", mac.ToString().GetChars());
  EXPECT_EQ(1u, mac.GetType());
  // At most eight bytes are kept.
  mac.SetAddress(2, bytes, 12);
  EXPECT_EQ(8u, mac.GetLength());
  EXPECT_STREQ("00:1a:2b:3c:4d:5e:ff:a0", mac.ToString().GetChars());
  // A zero length empties the address again, and it then prints as the empty string, the same as a
  // fresh one.
  mac.SetAddress(0, bytes, 0);
  EXPECT_STREQ("", mac.ToString().GetChars());
}

struct PrefixRow {
  int line;
  const char* netmask;
  uint32_t prefix;
};

const PrefixRow kPrefixRows[] = {
    {__LINE__, "255.255.255.0", 24},
    {__LINE__, "255.255.255.255", 32},
    {__LINE__, "0.0.0.0", 0},
    {__LINE__, "255.255.128.0", 17},
    {__LINE__, "255.0.255.0", 8},
    {__LINE__, "ffff:ffff:ffff:ffff::", 64},
    {__LINE__, "::", 0},
    {__LINE__, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
    {__LINE__, "ffff:fe00::", 23},
};

TEST(NetworkInterfaceAddress, prefix_length_counts_the_leading_ones_of_the_netmask) {
  for (const PrefixRow& row : kPrefixRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    // Only the netmask decides the result here, so the primary address is fixed and the broadcast
    // and destination addresses are left default.
    const TMV_NetworkInterfaceAddress entry(ParseAddress("10.0.0.1"), TMV_IpAddress(),
                                            TMV_IpAddress(), ParseAddress(row.netmask));
    EXPECT_EQ(row.prefix, entry.GetPrefixLength());
  }
}

TEST(NetworkInterface, add_address_appends_copies_in_order) {
  TMV_NetworkInterface record("eth9", TMV_NETWORK_INTERFACE_FLAG_MULTICAST);
  TMV_NetworkInterfaceAddress first(ParseAddress("10.0.0.1"), ParseAddress("10.0.0.255"),
                                    TMV_IpAddress(), ParseAddress("255.255.255.0"));
  EXPECT_EQ(TMV_SUCCESS, record.AddAddress(first));
  EXPECT_EQ(TMV_SUCCESS, record.AddAddress(TMV_NetworkInterfaceAddress(
                             ParseAddress("fe80::1%2"), TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6),
                             TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6), ParseAddress("ffff::"))));
  // Clearing the local after adding it shows the record kept its own copy of the entry.
  first = TMV_NetworkInterfaceAddress();
  ASSERT_EQ(2, record.GetAddresses().GetItemCount());
  const auto& head = record.GetAddresses().GetFirstNode()->GetItem();
  EXPECT_STREQ("10.0.0.1", head.GetPrimaryAddress().ToString().GetChars());
  EXPECT_STREQ("10.0.0.255", head.GetBroadcastAddress().ToString().GetChars());
  EXPECT_TRUE(record.GetAddresses().GetLastNode()->GetItem().GetPrimaryAddress().IsIpv6());
  // Nothing set a hardware address, so the record's stays empty.
  EXPECT_EQ(0u, record.GetHardwareAddress().GetLength());
}

// ---- Listing in the test namespace ----

TEST(NetworkInterfaceListing, lists_the_veth_with_flags_and_both_families) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string veth = quorbel_test::TestVethName();
  InterfaceList interfaces;
  ASSERT_EQ(TMV_SUCCESS, interfaces.Fetch());
  const TMV_NetworkInterface* record = interfaces.Find(veth);
  ASSERT_NE(nullptr, record);

  const uint32_t flags = record->GetFlags();
  EXPECT_NE(0u, flags & TMV_NETWORK_INTERFACE_FLAG_MULTICAST);
  EXPECT_NE(0u, flags & TMV_NETWORK_INTERFACE_FLAG_BROADCAST);
  EXPECT_EQ(0u, flags & TMV_NETWORK_INTERFACE_FLAG_LOOPBACK);
  EXPECT_EQ(0u, flags & TMV_NETWORK_INTERFACE_FLAG_POINT_TO_POINT);
  // The test veth has no hardware address in its listing record.
  EXPECT_EQ(0u, record->GetHardwareAddress().GetLength());

  // The kernel's own list of the veth's IPv6 addresses is the reference for its single link-local
  // entry.
  const std::vector<KernelIpv6> kernel = KernelIpv6Of(veth);
  ASSERT_EQ(1u, kernel.size()) << "the veth should have one IPv6 address, its link-local one";
  int ipv4Count = 0;
  int ipv6Count = 0;
  bool ipv6Seen = false;
  for (const TMV_NetworkInterfaceAddress& entry : record->GetAddresses()) {
    const TMV_IpAddress& primary = entry.GetPrimaryAddress();
    if (!primary.IsIpv6()) {
      // IPv4 entries come before IPv6 ones, in the order the kernel lists.
      EXPECT_FALSE(ipv6Seen);
      ++ipv4Count;
      EXPECT_STREQ("10.77.0.1", primary.ToString().GetChars());
      EXPECT_STREQ("255.255.255.0", entry.GetNetmask().ToString().GetChars());
      EXPECT_EQ(24u, entry.GetPrefixLength());
      // Not point-to-point: no destination.
      EXPECT_TRUE(entry.GetDestinationAddress().IsUnspecified());
      // An IPv4 entry's empty destination belongs to the IPv4 family.
      EXPECT_FALSE(entry.GetDestinationAddress().IsIpv6());
      continue;
    }
    ipv6Seen = true;
    ++ipv6Count;
    EXPECT_TRUE(primary.IsLinkLocal());
    EXPECT_EQ(kernel[0].address, HexOf(primary));
    // The scope id of a link-local address must equal the interface index the kernel gives.
    EXPECT_EQ(kernel[0].index, primary.GetScopeId());
    EXPECT_EQ(64u, kernel[0].prefix);
    EXPECT_EQ(kernel[0].prefix, entry.GetPrefixLength());
    // IPv6 entries carry IPv6-family netmask, broadcast and destination values, with the latter
    // two unspecified.
    EXPECT_TRUE(entry.GetNetmask().IsIpv6());
    EXPECT_TRUE(entry.GetBroadcastAddress().IsIpv6());
    EXPECT_TRUE(entry.GetBroadcastAddress().IsUnspecified());
    EXPECT_TRUE(entry.GetDestinationAddress().IsUnspecified());
  }
  EXPECT_EQ(1, ipv4Count);
  EXPECT_EQ(1, ipv6Count);
}

TEST(NetworkInterfaceListing, lists_loopback_with_its_flags_and_addresses) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  InterfaceList interfaces;
  ASSERT_EQ(TMV_SUCCESS, interfaces.Fetch());
  const TMV_NetworkInterface* loopback = interfaces.Find("lo");
  ASSERT_NE(nullptr, loopback);
  EXPECT_NE(0u, loopback->GetFlags() & TMV_NETWORK_INTERFACE_FLAG_LOOPBACK);
  // The test script turns multicast on for loopback.
  EXPECT_NE(0u, loopback->GetFlags() & TMV_NETWORK_INTERFACE_FLAG_MULTICAST);
  EXPECT_EQ(0u, loopback->GetFlags() & TMV_NETWORK_INTERFACE_FLAG_BROADCAST);

  bool ipv4 = false;
  bool ipv6 = false;
  for (const TMV_NetworkInterfaceAddress& entry : loopback->GetAddresses()) {
    // The IPv4 loopback address must come with a /8 prefix and ::1 with /128, while other loopback
    // addresses are ignored.
    if (entry.GetPrimaryAddress() == TMV_IpAddress::Loopback) {
      ipv4 = true;
      EXPECT_EQ(8u, entry.GetPrefixLength());
    } else if (entry.GetPrimaryAddress() == ParseAddress("::1")) {
      ipv6 = true;
      EXPECT_EQ(128u, entry.GetPrefixLength());
    }
  }
  EXPECT_TRUE(ipv4);
  EXPECT_TRUE(ipv6);
}

TEST(NetworkInterfaceListing, gives_one_record_per_name_and_empties_the_list_first) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_List<TMV_NetworkInterface*> list;
  // A node left from before: the caller deleted its record already.
  list.Add(nullptr);
  ASSERT_EQ(TMV_SUCCESS, TMV_NetworkInterface::GetNetworkInterfaces(list));
  std::set<std::string> names;
  for (TMV_NetworkInterface* record : list) {
    ASSERT_NE(nullptr, record);
    // insert returns false for a name seen before, so each interface must appear exactly once.
    EXPECT_TRUE(names.insert(record->GetName().GetChars()).second) << record->GetName().GetChars();
  }
  EXPECT_EQ(1u, names.count("lo"));
  // The caller owns the records and deletes them.
  for (TMV_NetworkInterface* record : list) delete record;
}

}  // namespace
