/*
 * Checks how TMV_BsdNetworkInterfaces::AddEntries turns a getifaddrs-style linked list into one
 * TMV_NetworkInterface record per interface name, and how index and name lookups map both ways on
 * the running system. FakeEntries builds the list by hand. It keeps every node, name and socket
 * address in deques, so the pointers between them stay valid. Converted passes the list head to
 * AddEntries and deletes the records it gets back. At and AddressAt walk a list to a position, so
 * each test asserts the item count first.
 */
#include "runtime/net/TMV_BsdNetworkInterfaces.h"

// Everything else after the header under test, which must compile on its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>

#include "runtime/net/TMV_NetworkInterface.h"

namespace {

// Builds getifaddrs-shaped lists by hand; every socket address gets the room
// of a sockaddr_storage, as the C library gives it.
class FakeEntries {
 public:
  // Zeroes the storage first, so the port is 0. Text that inet_pton cannot parse fails the test
  // and names that text; the address is then left all zero.
  struct sockaddr* V4(const char* text) {
    sockaddr_storage& storage = NewStorage();
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    EXPECT_EQ(1, inet_pton(AF_INET, text, &address->sin_addr)) << text;
    return reinterpret_cast<sockaddr*>(&storage);
  }
  // The scope id is copied as given. The tests check that it reaches both a primary and a
  // destination address.
  struct sockaddr* V6(const char* text, uint32_t scope = 0) {
    sockaddr_storage& storage = NewStorage();
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_scope_id = scope;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &address->sin6_addr)) << text;
    return reinterpret_cast<sockaddr*>(&storage);
  }
  // Only the family is set, giving a link-layer entry with no IP address. The first test shows
  // that such entries create the record but add no address to it.
  struct sockaddr* Link() {
    sockaddr_storage& storage = NewStorage();
    storage.ss_family = AF_PACKET;
    return reinterpret_cast<sockaddr*>(&storage);
  }

  // Appends one node and links it after the last one. The last argument goes into ifa_broadaddr,
  // which glibc shares with the destination address. The tests show it read as a broadcast address
  // normally and as the peer address on a point-to-point link.
  void Add(const char* name, unsigned int flags, struct sockaddr* address,
           struct sockaddr* netmask = nullptr, struct sockaddr* other = nullptr) {
    // The name is stored first so that the node can point into its characters. The string is never
    // changed afterwards, and the deque never moves it.
    m_names.emplace_back(name);
    m_entries.emplace_back();
    struct ifaddrs& entry = m_entries.back();
    // Zeroing leaves ifa_next null, so the newest node always ends the list.
    std::memset(&entry, 0, sizeof(entry));
    entry.ifa_name = &m_names.back()[0];
    entry.ifa_flags = flags;
    entry.ifa_addr = address;
    entry.ifa_netmask = netmask;
    entry.ifa_broadaddr = other;
    if (m_entries.size() > 1) m_entries[m_entries.size() - 2].ifa_next = &entry;
  }

  const struct ifaddrs* Head() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

 private:
  sockaddr_storage& NewStorage() {
    m_storage.emplace_back();
    std::memset(&m_storage.back(), 0, sizeof(sockaddr_storage));
    return m_storage.back();
  }

  // Deques keep their elements in place as they grow.
  std::deque<sockaddr_storage> m_storage;
  std::deque<std::string> m_names;
  std::deque<struct ifaddrs> m_entries;
};

class Converted {
 public:
  explicit Converted(const FakeEntries& entries) {
    TMV_BsdNetworkInterfaces::AddEntries(entries.Head(), m_list);
  }
  ~Converted() {
    for (TMV_NetworkInterface* record : m_list) delete record;
  }
  const TMV_List<TMV_NetworkInterface*>& List() const { return m_list; }
  // Steps forward index times from the first node. The index must be below the item count, because
  // the walk does not check it.
  const TMV_NetworkInterface& At(int index) const {
    auto* node = m_list.GetFirstNode();
    for (int i = 0; i < index; ++i) node = node->GetNext();
    return *node->GetItem();
  }

 private:
  TMV_List<TMV_NetworkInterface*> m_list;
};

const TMV_NetworkInterfaceAddress& AddressAt(const TMV_NetworkInterface& record, int index) {
  auto* node = record.GetAddresses().GetFirstNode();
  for (int i = 0; i < index; ++i) node = node->GetNext();
  return node->GetItem();
}

std::string TextOf(const TMV_IpAddress& address) { return address.ToString().GetChars(); }

// Both bits mark an entry as up here. Neither appears among a record's mapped flags, as the first
// test's expected flags show.
constexpr unsigned int kUp = IFF_UP | IFF_RUNNING;

// Five entries under two names give two records, in order of first appearance: eth0's link entry
// comes before lo's. Only entries with an IP address add to a record's address list, so eth0 gets
// three and lo none. Prefix lengths are counted from the netmask: ffff:ffff:ffff:ffff:: has 64 set
// bits and ffff:ffff:ffff:ff00:: has 56.
TEST(InterfaceEntries, one_record_per_name_with_addresses_in_list_order) {
  FakeEntries entries;
  const unsigned int flags = kUp | IFF_BROADCAST | IFF_MULTICAST;
  entries.Add("eth0", flags, entries.Link());
  entries.Add("lo", kUp | IFF_LOOPBACK, entries.Link());
  entries.Add("eth0", flags, entries.V4("192.168.1.5"), entries.V4("255.255.255.0"),
              entries.V4("192.168.1.255"));
  entries.Add("eth0", flags, entries.V6("fe80::1", 2), entries.V6("ffff:ffff:ffff:ffff::"));
  entries.Add("eth0", flags, entries.V6("2001:db8::5", 0), entries.V6("ffff:ffff:ffff:ff00::"));
  const Converted converted(entries);

  ASSERT_EQ(2, converted.List().GetItemCount());
  const TMV_NetworkInterface& eth0 = converted.At(0);
  EXPECT_STREQ("eth0", eth0.GetName().GetChars());
  EXPECT_EQ(TMV_NETWORK_INTERFACE_FLAG_BROADCAST | TMV_NETWORK_INTERFACE_FLAG_MULTICAST,
            eth0.GetFlags());
  ASSERT_EQ(3, eth0.GetAddresses().GetItemCount());

  const TMV_NetworkInterfaceAddress& v4 = AddressAt(eth0, 0);
  EXPECT_EQ("192.168.1.5", TextOf(v4.GetPrimaryAddress()));
  EXPECT_EQ("192.168.1.255", TextOf(v4.GetBroadcastAddress()));
  // Without IFF_POINTOPOINT the shared field is the broadcast address, so the destination stays
  // the zero IPv4 address.
  EXPECT_EQ("0.0.0.0", TextOf(v4.GetDestinationAddress()));
  EXPECT_EQ("255.255.255.0", TextOf(v4.GetNetmask()));

  const TMV_NetworkInterfaceAddress& linkLocal = AddressAt(eth0, 1);
  EXPECT_EQ("fe80::1", TextOf(linkLocal.GetPrimaryAddress()));
  EXPECT_EQ(2u, linkLocal.GetPrimaryAddress().GetScopeId());
  // This entry was given no third address, so both of its extra addresses stay the zero IPv6
  // address.
  EXPECT_EQ("::", TextOf(linkLocal.GetBroadcastAddress()));
  EXPECT_EQ("::", TextOf(linkLocal.GetDestinationAddress()));
  EXPECT_EQ(64u, linkLocal.GetPrefixLength());
  EXPECT_EQ(56u, AddressAt(eth0, 2).GetPrefixLength());
  EXPECT_EQ("2001:db8::5", TextOf(AddressAt(eth0, 2).GetPrimaryAddress()));

  const TMV_NetworkInterface& lo = converted.At(1);
  EXPECT_EQ(TMV_NETWORK_INTERFACE_FLAG_LOOPBACK, lo.GetFlags());
  EXPECT_EQ(0, lo.GetAddresses().GetItemCount());
}

// With IFF_POINTOPOINT the same field is read as the peer's address. The destination is filled in,
// the broadcast stays zero, and the peer's IPv6 scope id is kept.
TEST(InterfaceEntries, a_point_to_point_link_has_a_destination_and_no_broadcast) {
  FakeEntries entries;
  const unsigned int flags = kUp | IFF_POINTOPOINT | IFF_MULTICAST;
  entries.Add("ppp0", flags, entries.V4("10.64.0.2"), entries.V4("255.255.255.255"),
              entries.V4("10.64.0.1"));
  entries.Add("ppp0", flags, entries.V6("fe80::2", 5), entries.V6("ffff:ffff:ffff:ffff::"),
              entries.V6("fe80::1", 5));
  const Converted converted(entries);

  ASSERT_EQ(1, converted.List().GetItemCount());
  const TMV_NetworkInterface& ppp = converted.At(0);
  EXPECT_EQ(TMV_NETWORK_INTERFACE_FLAG_POINT_TO_POINT | TMV_NETWORK_INTERFACE_FLAG_MULTICAST,
            ppp.GetFlags());
  const TMV_NetworkInterfaceAddress& v4 = AddressAt(ppp, 0);
  EXPECT_EQ("10.64.0.1", TextOf(v4.GetDestinationAddress()));
  EXPECT_EQ("0.0.0.0", TextOf(v4.GetBroadcastAddress()));
  const TMV_NetworkInterfaceAddress& v6 = AddressAt(ppp, 1);
  EXPECT_EQ("fe80::1", TextOf(v6.GetDestinationAddress()));
  EXPECT_EQ(5u, v6.GetDestinationAddress().GetScopeId());
}

TEST(InterfaceEntries, down_interfaces_are_left_out_and_missing_fields_have_defaults) {
  FakeEntries entries;
  entries.Add("down0", IFF_BROADCAST | IFF_MULTICAST, entries.V4("10.1.0.1"));
  entries.Add("tun0", kUp | IFF_PROMISC, nullptr);
  entries.Add("tun0", kUp | IFF_PROMISC, entries.V4("10.2.0.1"));
  // The flags of a later entry of the same name are not taken.
  entries.Add("tun0", kUp | IFF_LOOPBACK, entries.V6("fd00::1"));
  // A broadcast field of another family than the address is not read as one.
  entries.Add("tun1", kUp | IFF_BROADCAST, entries.V4("10.3.0.1"), nullptr, entries.V6("::1"));
  const Converted converted(entries);

  ASSERT_EQ(2, converted.List().GetItemCount());
  const TMV_NetworkInterface& tun = converted.At(0);
  EXPECT_STREQ("tun0", tun.GetName().GetChars());
  EXPECT_EQ(TMV_NETWORK_INTERFACE_FLAG_PROMISCUOUS, tun.GetFlags());
  ASSERT_EQ(2, tun.GetAddresses().GetItemCount());
  EXPECT_EQ("255.255.255.255", TextOf(AddressAt(tun, 0).GetNetmask()));
  EXPECT_EQ("::", TextOf(AddressAt(tun, 1).GetNetmask()));
  EXPECT_EQ(0u, AddressAt(tun, 1).GetPrefixLength());

  // tun1's IPv6 broadcast field next to an IPv4 address is dropped. This leaves the zero IPv4
  // address rather than an IPv6 one.
  const TMV_NetworkInterfaceAddress& tun1 = AddressAt(converted.At(1), 0);
  EXPECT_EQ("0.0.0.0", TextOf(tun1.GetBroadcastAddress()));
  EXPECT_FALSE(tun1.GetBroadcastAddress().IsIpv6());
}

// The last name is 32 characters long, past IFNAMSIZ, so it cannot name any interface.
TEST(InterfaceIndex, unknown_empty_and_overlong_names_give_0) {
  EXPECT_EQ(0u, TMV_BsdNetworkInterfaces::GetIndex(nullptr));
  EXPECT_EQ(0u, TMV_BsdNetworkInterfaces::GetIndex(""));
  EXPECT_EQ(0u, TMV_BsdNetworkInterfaces::GetIndex("a-name-longer-than-any-interface"));
}

// Uses the real interfaces, so lo must exist. Index 0, and an index no interface uses, give an
// empty name through both the BSD helper and TMV_NetworkInterface.
TEST(InterfaceIndex, index_and_name_map_both_ways) {
  const uint32_t loopback = TMV_BsdNetworkInterfaces::GetIndex("lo");
  ASSERT_NE(0u, loopback) << "the test namespace always has lo";
  EXPECT_EQ("lo", TMV_BsdNetworkInterfaces::GetName(loopback));
  EXPECT_EQ("lo", TMV_NetworkInterface::GetNameOfIndex(loopback));
  EXPECT_EQ("", TMV_BsdNetworkInterfaces::GetName(0));
  EXPECT_EQ("", TMV_NetworkInterface::GetNameOfIndex(0x7fffffff));
}

}  // namespace
