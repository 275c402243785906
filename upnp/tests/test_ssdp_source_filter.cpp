/*
 * Checks the two static checks of FRW_SsdpSourceFilter. IsAnswerable decides from a search's
 * sender address and the host's interface list whether that search gets an answer. SharePrefix
 * compares two addresses over a given number of leading bits. Interfaces builds the interface list
 * from plain text entries, and AddTestInterfaces gives it the test network's shape: a loopback, a
 * veth with two IPv4 subnets plus a unique local and a scoped link-local address, and a second
 * link with a /24 that names no broadcast and a /31. Each table row carries its source line, so a
 * failing case names itself.
 */
#include "upnp/ssdp/FRW_SsdpSourceFilter.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/tests/support/TestSockets.h"

namespace {

using quorbel_test::MakeAddress;
using quorbel_test::ParseAddress;

// One address of an interface, as text. scopeId is set on the parsed address, so only link-local
// entries need a nonzero one.
struct Entry {
  const char* address;
  const char* netmask;
  const char* broadcast;  // null: none
  uint32_t scopeId;
};

// An interface of the given entries, owned by the list.
class Interfaces {
 public:
  // The list holds raw pointers, so the destructor deletes each interface that Add made.
  ~Interfaces() {
    for (TMV_NetworkInterface* networkInterface : m_list) delete networkInterface;
  }
  // Builds one interface with every entry as an address. Its broadcast is the default address when
  // entry.broadcast is null, and the third address passed is always the default one here.
  void Add(const char* name, uint32_t flags, const std::vector<Entry>& entries) {
    auto* networkInterface = new TMV_NetworkInterface(name, flags);
    for (const Entry& entry : entries) {
      TMV_IpAddress address = ParseAddress(entry.address);
      address.SetScopeId(entry.scopeId);
      const TMV_IpAddress broadcast =
          entry.broadcast != nullptr ? ParseAddress(entry.broadcast) : TMV_IpAddress();
      (void)networkInterface->AddAddress(TMV_NetworkInterfaceAddress(
          address, broadcast, TMV_IpAddress(), ParseAddress(entry.netmask)));
    }
    (void)m_list.Add(networkInterface);
  }
  const TMV_List<TMV_NetworkInterface*>& List() const { return m_list; }

 private:
  TMV_List<TMV_NetworkInterface*> m_list;
};

constexpr uint32_t kEthernet =
    TMV_NETWORK_INTERFACE_FLAG_MULTICAST | TMV_NETWORK_INTERFACE_FLAG_BROADCAST;
constexpr uint32_t kLoopback =
    TMV_NETWORK_INTERFACE_FLAG_MULTICAST | TMV_NETWORK_INTERFACE_FLAG_LOOPBACK;

// The test network's shape: the veth with a secondary subnet, a ULA and a
// link-local address (index 4), and loopback (index 1).
void AddTestInterfaces(Interfaces& interfaces) {
  interfaces.Add("lo", kLoopback,
                 {{"127.0.0.1", "255.0.0.0", nullptr, 0},
                  {"::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", nullptr, 0}});
  // Scope 4 on fe80::1 lets a link-local sender with scope 4 match, while the same sender with any
  // other scope does not.
  interfaces.Add("qv0", kEthernet,
                 {{"10.77.0.1", "255.255.255.0", "10.77.0.255", 0},
                  {"10.77.5.1", "255.255.255.0", "10.77.5.255", 0},
                  {"fd77::1", "ffff:ffff:ffff:ffff::", nullptr, 0},
                  {"fe80::1", "ffff:ffff:ffff:ffff::", nullptr, 4}});
  interfaces.Add(
      "pt0", kEthernet,
      {{"10.66.0.1", "255.255.255.0", nullptr, 0}, {"10.88.0.2", "255.255.255.254", nullptr, 0}});
}

TEST(SearchSourceFilter, only_senders_on_a_link_of_the_interfaces_are_answered) {
  Interfaces interfaces;
  AddTestInterfaces(interfaces);
  struct Row {
    int line;
    const char* address;
    uint32_t scopeId;
    uint16_t port;
    bool answered;
  } rows[] = {
      {__LINE__, "10.77.0.2", 0, 50000, true},
      {__LINE__, "10.77.5.2", 0, 50000, true},  // the secondary subnet
      {__LINE__, "127.0.0.1", 0, 50000, true},
      {__LINE__, "127.9.9.9", 0, 50000, true},
      {__LINE__, "fd77::2", 0, 50000, true},
      {__LINE__, "fe80::2", 4, 50000, true},
      {__LINE__, "::1", 0, 50000, true},
      // Off the links: routed elsewhere, or a link-local of another link.
      {__LINE__, "192.0.2.1", 0, 50000, false},
      {__LINE__, "10.77.1.2", 0, 50000, false},
      {__LINE__, "fd78::2", 0, 50000, false},
      {__LINE__, "2001:db8::2", 0, 50000, false},
      {__LINE__, "fe80::2", 9, 50000, false},
      {__LINE__, "fe80::2", 0, 50000, false},
      {__LINE__, "::ffff:10.77.0.2", 0, 50000, false},
      // Never a requester.
      {__LINE__, "10.77.0.2", 0, 0, false},
      {__LINE__, "239.255.255.250", 0, 1900, false},
      {__LINE__, "ff02::c", 4, 1900, false},
      {__LINE__, "255.255.255.255", 0, 50000, false},
      {__LINE__, "10.77.0.255", 0, 50000, false},
      {__LINE__, "10.77.5.255", 0, 50000, false},
      // The all-ones host of a subnet without a broadcast address named.
      {__LINE__, "10.66.0.255", 0, 50000, false},
      {__LINE__, "10.66.0.254", 0, 50000, true},
      {__LINE__, "10.88.0.3", 0, 50000, true},  // a /31 has no broadcast
      {__LINE__, "0.0.0.0", 0, 50000, false},
      {__LINE__, "::", 0, 50000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.address);
    TMV_IpAddress address = ParseAddress(row.address);
    // The scope must be set after parsing. A row scope of 0 leaves a link-local sender matching no
    // interface.
    address.SetScopeId(row.scopeId);
    EXPECT_EQ(row.answered, FRW_SsdpSourceFilter::IsAnswerable(TMV_SocketAddress(address, row.port),
                                                               interfaces.List()));
  }
}

// An empty list gives no link to match, so even an address on the test subnet is refused.
TEST(SearchSourceFilter, without_interfaces_nobody_is_answered) {
  Interfaces none;
  EXPECT_FALSE(FRW_SsdpSourceFilter::IsAnswerable(MakeAddress("10.77.0.2", 5000), none.List()));
}

TEST(SearchSourceFilter, an_entry_with_an_empty_netmask_takes_in_nothing) {
  Interfaces interfaces;
  interfaces.Add("odd0", kEthernet, {{"10.9.0.1", "0.0.0.0", nullptr, 0}});
  EXPECT_FALSE(FRW_SsdpSourceFilter::IsAnswerable(MakeAddress("8.8.8.8", 5000), interfaces.List()));
}

TEST(SearchSourceFilter, prefixes_compare_bit_by_bit) {
  struct Row {
    int line;
    const char* a;
    const char* b;
    uint32_t prefix;
    bool shared;
  } rows[] = {
      {__LINE__, "10.77.0.1", "10.77.0.200", 24, true},
      {__LINE__, "10.77.0.1", "10.77.1.1", 24, false},
      {__LINE__, "10.77.0.1", "10.77.1.1", 23, true},
      {__LINE__, "10.77.0.1", "10.77.0.1", 32, true},
      {__LINE__, "10.77.0.1", "10.77.0.2", 32, false},
      {__LINE__, "10.77.0.1", "10.77.0.2", 31, false},
      {__LINE__, "10.77.0.2", "10.77.0.3", 31, true},
      {__LINE__, "fd77::1", "fd77::ffff", 64, true},
      {__LINE__, "fd77::1", "fd77:0:0:1::1", 64, false},
      {__LINE__, "fd77::1", "fd77:0:0:1::1", 63, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    EXPECT_EQ(row.shared, FRW_SsdpSourceFilter::SharePrefix(ParseAddress(row.a),
                                                            ParseAddress(row.b), row.prefix));
  }
}

}  // namespace
