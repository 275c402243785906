#include "runtime/net/TMV_Socket.h"

// Everything else after the header under test, which must compile on its own.
// Multicast goes only over the veth pair of the test namespace (qv0 here, qv1
// in the peer namespace), never over the machine's own interfaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::Bytes;
using quorbel_test::InfoOf;
using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::Packet;
using quorbel_test::ParseAddress;

// The veth's IPv4 address and its IPv6 link-local address (with the
// interface index as scope id).
struct VethAddresses {
  TMV_IpAddress ipv4;
  TMV_IpAddress ipv6;
  bool found = false;
};

VethAddresses FindVethAddresses() {
  VethAddresses result;
  bool haveIpv4 = false;
  bool haveIpv6 = false;
  TMV_List<TMV_NetworkInterface*> interfaces;
  EXPECT_EQ(TMV_SUCCESS, TMV_NetworkInterface::GetNetworkInterfaces(interfaces));
  const std::string veth = quorbel_test::TestVethName();
  for (TMV_NetworkInterface* networkInterface : interfaces) {
    if (veth != networkInterface->GetName().GetChars()) continue;
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      const TMV_IpAddress& address = entry.GetPrimaryAddress();
      if (!address.IsIpv6() && !haveIpv4) {
        result.ipv4 = address;
        haveIpv4 = true;
      } else if (address.IsIpv6() && address.IsLinkLocal() && !haveIpv6) {
        result.ipv6 = address;
        haveIpv6 = true;
      }
    }
  }
  for (TMV_NetworkInterface* networkInterface : interfaces) delete networkInterface;
  result.found = haveIpv4 && haveIpv6;
  return result;
}

// Runs the function on a thread of its own that has entered the peer
// namespace. Sockets made there stay in that namespace wherever they are
// used later.
void InPeerNamespace(const std::function<void()>& function) {
  std::thread peer([&] {
    const int fd = open(quorbel_test::TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const int entered = setns(fd, CLONE_NEWNET);
    close(fd);
    ASSERT_EQ(0, entered) << std::strerror(errno);
    function();
  });
  peer.join();
}

// A multicast receiver bound to the any-address of its family on a port of
// its own, joined to the group on the veth.
std::unique_ptr<TMV_UdpMulticastSocket> JoinedReceiver(const TMV_IpAddress& group,
                                                       const TMV_IpAddress& interfaceAddress) {
  const bool ipv6 = group.IsIpv6();
  std::unique_ptr<TMV_UdpMulticastSocket> receiver(
      new TMV_UdpMulticastSocket(TMV_SOCKET_FLAG_CANCELLABLE, ipv6));
  EXPECT_EQ(TMV_SUCCESS, receiver->Bind(MakeAddress(ipv6 ? "::" : "0.0.0.0", 0), true));
  EXPECT_EQ(TMV_SUCCESS, receiver->JoinGroup(group, interfaceAddress));
  receiver->SetReadTimeout(5000);
  return receiver;
}

// Sends one datagram to the group on the receiver's port, out of the veth.
void SendToGroup(const TMV_IpAddress& group, const TMV_IpAddress& interfaceAddress, uint16_t port,
                 const std::string& payload, uint8_t timeToLive = 2) {
  TMV_UdpMulticastSocket sender(TMV_SOCKET_FLAG_CANCELLABLE, group.IsIpv6());
  ASSERT_EQ(TMV_SUCCESS, sender.SetInterface(interfaceAddress));
  ASSERT_EQ(TMV_SUCCESS, sender.SetTimeToLive(timeToLive));
  TMV_IpAddress scoped = group;
  // A link-local group is ambiguous without the interface it is meant on.
  if (group.IsIpv6()) scoped.SetScopeId(interfaceAddress.GetScopeId());
  const TMV_SocketAddress destination(scoped, port);
  ASSERT_EQ(TMV_SUCCESS, sender.Send(Packet(payload), &destination));
}

class MulticastOnVeth : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    m_veth = FindVethAddresses();
    ASSERT_TRUE(m_veth.found) << "the veth needs an IPv4 and a link-local IPv6 address";
  }

  const TMV_IpAddress& InterfaceFor(const TMV_IpAddress& group) const {
    return group.IsIpv6() ? m_veth.ipv6 : m_veth.ipv4;
  }

  VethAddresses m_veth;
};

struct GroupRow {
  int line;
  const char* group;
};

// The SSDP groups.
const GroupRow kSsdpGroups[] = {{__LINE__, "239.255.255.250"}, {__LINE__, "FF02::C"}};
// Groups no other test joins: with a group left, nothing else on the host may
// keep it joined on the veth, or its datagrams would still arrive.
const GroupRow kPrivateGroups[] = {{__LINE__, "239.255.77.1"}, {__LINE__, "FF02::77:1"}};

TEST_F(MulticastOnVeth, joined_socket_receives_a_datagram_looped_back_from_the_group) {
  for (const GroupRow& row : kSsdpGroups) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.group);
    const TMV_IpAddress group = ParseAddress(row.group);
    std::unique_ptr<TMV_UdpMulticastSocket> receiver = JoinedReceiver(group, InterfaceFor(group));
    SendToGroup(group, InterfaceFor(group), LocalPort(*receiver), "NOTIFY * HTTP/1.1\r\n\r\n");

    TMV_DataBuffer packet(2000);
    TMV_SocketAddress source;
    ASSERT_EQ(TMV_SUCCESS, receiver->Receive(packet, &source));
    EXPECT_EQ("NOTIFY * HTTP/1.1\r\n\r\n", Bytes(packet));
    EXPECT_EQ(InterfaceFor(group), source.GetIpAddress());
  }
}

TEST_F(MulticastOnVeth, socket_that_left_the_group_receives_no_more) {
  for (const GroupRow& row : kPrivateGroups) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.group);
    const TMV_IpAddress group = ParseAddress(row.group);
    std::unique_ptr<TMV_UdpMulticastSocket> receiver = JoinedReceiver(group, InterfaceFor(group));
    const uint16_t port = LocalPort(*receiver);
    SendToGroup(group, InterfaceFor(group), port, "joined");
    TMV_DataBuffer packet(64);
    ASSERT_EQ(TMV_SUCCESS, receiver->Receive(packet, nullptr));
    EXPECT_EQ("joined", Bytes(packet));

    ASSERT_EQ(TMV_SUCCESS, receiver->LeaveGroup(group, InterfaceFor(group)));
    SendToGroup(group, InterfaceFor(group), port, "left");
    // Nothing to wait for but the absence: a short bound is enough, since a
    // looped-back datagram arrives within microseconds.
    receiver->SetReadTimeout(300);
    EXPECT_EQ(TMV_ERROR_TIMEOUT, receiver->Receive(packet, nullptr));
  }
}

TEST_F(MulticastOnVeth, membership_and_interface_errors_are_reported) {
  struct Row {
    int line;
    bool ipv6Socket;
    const char* group;
    const char* interfaceAddress;  // null: the veth's address of the socket's family
    bool join;
    TMV_Result expected;
  };
  const Row rows[] = {
      // An IPv4 socket cannot take IPv6 addresses.
      {__LINE__, false, "FF02::C", "0.0.0.0", true, TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, false, "239.255.255.250", "fe80::1", true, TMV_ERROR_INVALID_PARAMETERS},
      // Not a group address.
      {__LINE__, false, "10.77.0.5", nullptr, true, TMV_ErrnoResult(EINVAL)},
      // Leaving a group that was never joined.
      {__LINE__, false, "239.255.77.2", nullptr, false, TMV_ErrnoResult(EADDRNOTAVAIL)},
      {__LINE__, true, "FF02::77:2", nullptr, false, TMV_ErrnoResult(EADDRNOTAVAIL)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_UdpMulticastSocket socket(0, row.ipv6Socket);
    const TMV_IpAddress interfaceAddress = row.interfaceAddress != nullptr
                                               ? ParseAddress(row.interfaceAddress)
                                               : (row.ipv6Socket ? m_veth.ipv6 : m_veth.ipv4);
    const TMV_IpAddress group = ParseAddress(row.group);
    EXPECT_EQ(row.expected, row.join ? socket.JoinGroup(group, interfaceAddress)
                                     : socket.LeaveGroup(group, interfaceAddress));
  }

  TMV_UdpMulticastSocket ipv4(0, false);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, ipv4.SetInterface(m_veth.ipv6));
  // Not an address of this host.
  EXPECT_EQ(TMV_ErrnoResult(EADDRNOTAVAIL), ipv4.SetInterface(ParseAddress("10.77.0.99")));
}

// --- The peer namespace behind the veth ---

TEST_F(MulticastOnVeth, datagram_from_the_peer_reaches_a_socket_joined_on_the_veth) {
  const TMV_IpAddress group = ParseAddress("239.255.255.250");
  std::unique_ptr<TMV_UdpMulticastSocket> receiver = JoinedReceiver(group, m_veth.ipv4);
  const uint16_t port = LocalPort(*receiver);
  const TMV_IpAddress peer = ParseAddress("10.77.0.2");

  InPeerNamespace([&] { SendToGroup(group, peer, port, "from the peer", 1); });

  TMV_DataBuffer packet(2000);
  TMV_SocketAddress source;
  ASSERT_EQ(TMV_SUCCESS, receiver->Receive(packet, &source));
  EXPECT_EQ("from the peer", Bytes(packet));
  EXPECT_EQ(peer, source.GetIpAddress());
}

// A plain receiver in the peer namespace that reads the time-to-live (or hop
// limit) each datagram arrived with, which the runtime's sockets cannot.
class TtlReceiver {
 public:
  TtlReceiver() = default;
  ~TtlReceiver() {
    if (m_fd >= 0) close(m_fd);
  }
  TtlReceiver(const TtlReceiver&) = delete;
  TtlReceiver& operator=(const TtlReceiver&) = delete;

  // Binds a port of its own and joins the group on the peer's veth. Runs on
  // a thread inside the peer namespace.
  void Open(const char* group) {
    TMV_IpAddress address = ParseAddress(group);
    m_ipv6 = address.IsIpv6();
    m_fd = socket(m_ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_fd, 0);
    const int on = 1;
    sockaddr_storage any;
    std::memset(&any, 0, sizeof(any));
    socklen_t length;
    if (m_ipv6) {
      ASSERT_EQ(0, setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)));
      reinterpret_cast<sockaddr_in6*>(&any)->sin6_family = AF_INET6;
      length = sizeof(sockaddr_in6);
    } else {
      reinterpret_cast<sockaddr_in*>(&any)->sin_family = AF_INET;
      length = sizeof(sockaddr_in);
    }
    ASSERT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&any), length));
    ASSERT_EQ(0, getsockname(m_fd, reinterpret_cast<sockaddr*>(&any), &length));
    const unsigned peerIndex = if_nametoindex("qv1");
    ASSERT_NE(0u, peerIndex);
    if (m_ipv6) {
      m_port = ntohs(reinterpret_cast<sockaddr_in6*>(&any)->sin6_port);
      ipv6_mreq request;
      std::memcpy(request.ipv6mr_multiaddr.s6_addr, address.AsBytes(), 16);
      request.ipv6mr_interface = peerIndex;
      ASSERT_EQ(0, setsockopt(m_fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof(request)));
      ASSERT_EQ(0, setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof(on)));
    } else {
      m_port = ntohs(reinterpret_cast<sockaddr_in*>(&any)->sin_port);
      ip_mreqn request;
      std::memset(&request, 0, sizeof(request));
      std::memcpy(&request.imr_multiaddr.s_addr, address.AsBytes(), 4);
      request.imr_ifindex = static_cast<int>(peerIndex);
      ASSERT_EQ(0, setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)));
      ASSERT_EQ(0, setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)));
    }
  }

  uint16_t Port() const { return m_port; }

  // The time-to-live of the next datagram, or -1 when none comes.
  int ReceiveTimeToLive() {
    pollfd ready = {m_fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return -1;
    char data[256];
    iovec vector = {data, sizeof(data)};
    alignas(cmsghdr) char control[256];
    msghdr message;
    std::memset(&message, 0, sizeof(message));
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(m_fd, &message, 0) < 0) return -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      const bool ttl = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL;
      const bool hops = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_HOPLIMIT;
      if (ttl || hops) {
        int value;
        std::memcpy(&value, CMSG_DATA(header), sizeof(value));
        return value;
      }
    }
    return -1;
  }

 private:
  int m_fd = -1;
  bool m_ipv6 = false;
  uint16_t m_port = 0;
};

TEST_F(MulticastOnVeth, datagram_reaches_the_peer_with_the_time_to_live_set) {
  for (const GroupRow& row : kSsdpGroups) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.group);
    std::unique_ptr<TtlReceiver> peer(new TtlReceiver);
    InPeerNamespace([&] { peer->Open(row.group); });
    ASSERT_FALSE(HasFatalFailure());
    const TMV_IpAddress group = ParseAddress(row.group);
    SendToGroup(group, InterfaceFor(group), peer->Port(), "first", 7);
    EXPECT_EQ(7, peer->ReceiveTimeToLive());
    SendToGroup(group, InterfaceFor(group), peer->Port(), "second", 2);
    EXPECT_EQ(2, peer->ReceiveTimeToLive());
  }
}

// --- IPv6-only ---

TEST(MulticastIpv6Only, switch_decides_whether_an_ipv6_socket_takes_ipv4_datagrams) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  struct Row {
    int line;
    bool ipv6Only;
  };
  const Row rows[] = {{__LINE__, false}, {__LINE__, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_UdpMulticastSocket ipv6(TMV_SOCKET_FLAG_CANCELLABLE, true);
    ASSERT_EQ(TMV_SUCCESS, ipv6.SetIPv6Only(row.ipv6Only));
    ASSERT_EQ(TMV_SUCCESS, ipv6.Bind(MakeAddress("::", 0), true));
    const uint16_t port = LocalPort(ipv6);
    // Takes the port's IPv4 datagrams when the IPv6 socket leaves them.
    TMV_UdpSocket ipv4(TMV_SOCKET_FLAG_CANCELLABLE, false);
    const TMV_Result ipv4Bound = ipv4.Bind(MakeAddress("0.0.0.0", port), false);
    EXPECT_EQ(row.ipv6Only ? TMV_SUCCESS : TMV_ERROR_ADDRESS_IN_USE, ipv4Bound);

    TMV_UdpSocket sender(0, false);
    const TMV_SocketAddress destination = MakeAddress("127.0.0.1", port);
    ASSERT_EQ(TMV_SUCCESS, sender.Send(Packet("v4"), &destination));
    TMV_DataBuffer packet(64);
    TMV_SocketAddress source;
    if (row.ipv6Only) {
      ipv4.SetReadTimeout(5000);
      ASSERT_EQ(TMV_SUCCESS, ipv4.Receive(packet, nullptr));
      EXPECT_EQ("v4", Bytes(packet));
      // Delivered once, to the IPv4 socket: nothing can follow on the IPv6 one.
      ipv6.SetReadTimeout(0);
      EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, ipv6.Receive(packet, nullptr));
    } else {
      ipv6.SetReadTimeout(5000);
      ASSERT_EQ(TMV_SUCCESS, ipv6.Receive(packet, &source));
      EXPECT_EQ(ParseAddress("::ffff:127.0.0.1"), source.GetIpAddress());
      EXPECT_EQ("v4", Bytes(packet));
    }
  }
}

TEST(MulticastIpv6Only, ipv4_socket_has_no_ipv6_only_switch) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_UdpMulticastSocket ipv4(0, false);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, ipv4.SetIPv6Only(true));
}

}  // namespace
