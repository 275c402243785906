// The SSDP side of the test network: the controller's part that binds the
// SSDP sockets with their listen tasks and joins the groups (until the
// controller itself exists), a listener that records what the listen
// tasks hand out, and control points in the peer namespace (qv1) as plain
// POSIX UDP sockets that send raw datagrams and read what comes back with
// its time-to-live. Only for use inside the test network namespace.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_NetworkHelper.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/ssdp/FRW_SsdpListenTask.h"

namespace quorbel_test {

// The addresses of the test network.
constexpr const char* kHostIpv4 = "10.77.0.1";
constexpr const char* kPeerIpv4 = "10.77.0.2";
constexpr const char* kPeerInterface = "qv1";

// ---- Commands ----

// Runs a shell command here; whether it exited with 0.
inline bool HostCommand(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in the peer namespace.
inline bool PeerCommand(const std::string& command) {
  return HostCommand("nsenter --net=" + TestPeerNamespace() + " sh -c '" + command + "'");
}

// Runs the function on a thread that has entered the peer namespace.
// Sockets made there stay in it wherever they are used later.
inline void InPeer(const std::function<void()>& function) {
  std::thread peer([&] {
    const int fd = open(TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const int entered = setns(fd, CLONE_NEWNET);
    close(fd);
    ASSERT_EQ(0, entered) << std::strerror(errno);
    function();
  });
  peer.join();
}

// ---- The controller's part ----

// Binds 0.0.0.0:1900 and [::]:1900 with address reuse, runs a listen task
// on each and joins 239.255.255.250 on every IPv4 address and FF02::C and
// FF05::C on every link-local IPv6 address of the chosen interfaces.
class SsdpListeners {
 public:
  SsdpListeners() : m_manager(new FRW_TaskManager(0)) {
    TMV_UdpMulticastSocket* ipv4 = Bind(false);
    TMV_UdpMulticastSocket* ipv6 = Bind(true);
    Join(ipv4, ipv6);
    Run(ipv4);
    Run(ipv6);
  }
  ~SsdpListeners() {
    // Aborts the tasks, which cancels their sockets, and waits for them.
    (void)m_manager->StopAllTasks();
  }
  SsdpListeners(const SsdpListeners&) = delete;
  SsdpListeners& operator=(const SsdpListeners&) = delete;

  FRW_SsdpListenTaskGroup& Group() { return m_group; }
  bool BothListening() const { return m_group.GetCount() == 2; }

 private:
  static TMV_UdpMulticastSocket* Bind(bool ipv6) {
    std::unique_ptr<TMV_UdpMulticastSocket> socket(
        new TMV_UdpMulticastSocket(TMV_SOCKET_FLAG_CANCELLABLE, ipv6));
    TMV_IpAddress any = ipv6 ? TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6) : TMV_IpAddress::Any;
    if (ipv6) (void)socket->SetIPv6Only(true);
    if (TMV_Failed(socket->Bind(TMV_SocketAddress(any, 1900), true))) return nullptr;
    return socket.release();
  }

  static void Join(TMV_UdpMulticastSocket* ipv4, TMV_UdpMulticastSocket* ipv6) {
    FRW_ChosenInterfaces interfaces;
    EXPECT_EQ(TMV_SUCCESS, interfaces.List(false));
    TMV_IpAddress group4, link6, site6;
    EXPECT_EQ(TMV_SUCCESS, group4.Parse("239.255.255.250"));
    EXPECT_EQ(TMV_SUCCESS, link6.Parse("FF02::C"));
    EXPECT_EQ(TMV_SUCCESS, site6.Parse("FF05::C"));
    for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
      for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
        const TMV_IpAddress& address = entry.GetPrimaryAddress();
        if (!address.IsIpv6() && !address.IsUnspecified() && ipv4 != nullptr) {
          EXPECT_EQ(TMV_SUCCESS, ipv4->JoinGroup(group4, address));
        } else if (address.IsIpv6() && address.IsLinkLocal() && ipv6 != nullptr) {
          EXPECT_EQ(TMV_SUCCESS, ipv6->JoinGroup(link6, address));
          EXPECT_EQ(TMV_SUCCESS, ipv6->JoinGroup(site6, address));
        }
      }
    }
  }

  void Run(TMV_UdpMulticastSocket* socket) {
    if (socket == nullptr) return;
    FRW_SsdpListenTask* task = new FRW_SsdpListenTask(socket);
    if (TMV_Succeeded(m_manager->StartTask(task, nullptr, true))) (void)m_group.AddTask(task);
  }

  TMV_Reference<FRW_TaskManager> m_manager;
  FRW_SsdpListenTaskGroup m_group;  // the tasks belong to m_manager
};

// A listener that keeps what it is handed: method, sender and two headers.
class RecordingListener : public FRW_SsdpPacketListener {
 public:
  struct Packet {
    std::string method;
    std::string sender;  // address text
    uint16_t port;
    std::string searchTarget;
    std::string usn;
    std::string local;  // the context's local address, with port
  };

  TMV_Result OnSsdpPacket(TMV_HttpRequest& request,
                          const TMV_HttpRequestContext& context) override {
    Packet packet;
    packet.method = request.GetMethod().GetChars();
    packet.sender = context.GetRemoteAddress().GetIpAddress().ToString().GetChars();
    packet.port = context.GetRemoteAddress().GetPort();
    const TMV_String* st = request.GetHeaders().GetHeaderValue("ST");
    if (st != nullptr) packet.searchTarget = st->GetChars();
    const TMV_String* usn = request.GetHeaders().GetHeaderValue("USN");
    if (usn != nullptr) packet.usn = usn->GetChars();
    packet.local = context.GetLocalAddress().ToString().GetChars();
    std::lock_guard<std::mutex> lock(m_lock);
    m_packets.push_back(packet);
    return TMV_SUCCESS;
  }

  std::vector<Packet> Packets() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets;
  }
  // Whether a packet from the sender port has been handed out.
  bool SawPort(uint16_t port) const {
    for (const Packet& packet : Packets()) {
      if (packet.port == port) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Packet> m_packets;  // guarded by m_lock
};

// Registers a listener with every task of a group for one scope.
class ListenerRegistration {
 public:
  ListenerRegistration(FRW_SsdpListenTaskGroup& group, FRW_SsdpPacketListener& listener)
      : m_group(group), m_listener(listener) {
    for (FRW_SsdpListenTask* task : m_group.GetTasks()) (void)task->AddListener(&m_listener);
  }
  ~ListenerRegistration() {
    for (FRW_SsdpListenTask* task : m_group.GetTasks()) (void)task->RemoveListener(&m_listener);
  }
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;

 private:
  FRW_SsdpListenTaskGroup& m_group;
  FRW_SsdpPacketListener& m_listener;
};

// ---- Control points in the peer namespace ----

struct Datagram {
  std::string bytes;
  std::string from;   // address text, without zone
  uint16_t port = 0;  // the sender's
  int ttl = -1;       // time-to-live or hop limit as received; -1 when unknown
  std::chrono::steady_clock::time_point at;  // when the test read it
  // When the kernel took it in, on the real-time clock; zero when unknown.
  // Over the veth that is the moment it was sent, so the gap between two
  // datagrams does not grow or shrink with the reader's pace.
  std::chrono::nanoseconds arrival{0};
};

// A UDP socket; made by Open on a thread in the peer namespace, it lives
// there and may then be used from any one thread at a time.
class PeerSocket {
 public:
  ~PeerSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // A socket of the family bound to the address (empty: any) and port
  // (0: any), reporting the time-to-live of what it receives. Null on
  // failure. Call it in the peer namespace.
  static std::unique_ptr<PeerSocket> Open(bool ipv6, const std::string& address = "",
                                          uint16_t port = 0) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<PeerSocket> socket(new PeerSocket(fd, ipv6));
    const int on = 1;
    // Only for a fixed port, shared with the device's listeners: on an
    // any port it would let the kernel give two of these sockets one
    // port, and two searchers on one port are one searcher to the device.
    if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (ipv6) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    } else {
      ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
      // Group traffic leaves by the veth; the peer has no route for it.
      in_addr local{};
      inet_pton(AF_INET, kPeerIpv4, &local);
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
    }
    sockaddr_storage bound{};
    socklen_t length = 0;
    if (!MakeAddress(ipv6, address.empty() ? (ipv6 ? "::" : "0.0.0.0") : address, port, bound,
                     length) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), length) != 0) {
      return nullptr;
    }
    return socket;
  }

  // Joins the group on the peer's veth.
  bool JoinGroup(const std::string& group) {
    if (m_ipv6) {
      ipv6_mreq request{};
      if (inet_pton(AF_INET6, group.c_str(), &request.ipv6mr_multiaddr) != 1) return false;
      request.ipv6mr_interface = if_nametoindex(kPeerInterface);
      return ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }
    ip_mreq request{};
    if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1) return false;
    inet_pton(AF_INET, kPeerIpv4, &request.imr_interface);
    return ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
  }

  // Sends one datagram to the address (an IPv6 link-local or group one
  // goes out by the peer's veth) and port.
  bool SendTo(const std::string& bytes, const std::string& address, uint16_t port = 1900) {
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!MakeAddress(m_ipv6, address, port, target, length)) return false;
    if (m_ipv6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
      if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) || IN6_IS_ADDR_MULTICAST(&v6->sin6_addr)) {
        v6->sin6_scope_id = if_nametoindex(kPeerInterface);
      }
    }
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target),
                    length) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram within the time; false when none came.
  bool Receive(Datagram& datagram, int timeoutMs) {
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    char control[256];
    sockaddr_storage from{};
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(m_fd, &message, 0);
    if (got < 0) return false;
    datagram = Datagram();
    datagram.at = std::chrono::steady_clock::now();
    datagram.bytes.assign(buffer, static_cast<size_t>(got));
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      datagram.port = ntohs(v6->sin6_port);
    } else {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      datagram.port = ntohs(v4->sin_port);
    }
    datagram.from = text;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      const bool ttl = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL;
      const bool hops = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_HOPLIMIT;
      if (ttl || hops) std::memcpy(&datagram.ttl, CMSG_DATA(header), sizeof(int));
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        datagram.arrival =
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
      }
    }
    return true;
  }

  // Every datagram until none has come for quietMs.
  std::vector<Datagram> ReceiveUntilQuiet(int quietMs) {
    std::vector<Datagram> datagrams;
    Datagram datagram;
    while (Receive(datagram, quietMs)) datagrams.push_back(datagram);
    return datagrams;
  }

  uint16_t Port() const {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(m_ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }

 private:
  PeerSocket(int fd, bool ipv6) : m_fd(fd), m_ipv6(ipv6) {}

  static bool MakeAddress(bool ipv6, const std::string& address, uint16_t port,
                          sockaddr_storage& storage, socklen_t& length) {
    storage = sockaddr_storage();
    if (ipv6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      return inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1;
  }

  int m_fd;
  bool m_ipv6;
};

// The value of a header in an SSDP datagram (name compared ignoring
// letter case), or empty.
inline std::string HeaderOf(const std::string& datagram, const std::string& name) {
  size_t start = datagram.find("\r\n");
  while (start != std::string::npos && start + 2 < datagram.size()) {
    start += 2;
    const size_t end = datagram.find("\r\n", start);
    const std::string line = datagram.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        colon == name.size()) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
    start = end;
  }
  return "";
}

// The header names of an SSDP datagram in order.
inline std::vector<std::string> HeaderNamesOf(const std::string& datagram) {
  std::vector<std::string> names;
  size_t start = datagram.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const size_t end = datagram.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = datagram.substr(start, end - start);
    names.push_back(line.substr(0, line.find(':')));
    start = end;
  }
  return names;
}

// The local veth's first link-local IPv6 address as text, or empty.
inline std::string HostLinkLocal() {
  for (const KernelIpv6& entry : KernelIpv6Of(TestVethName())) {
    if (entry.address.compare(0, 4, "fe80") != 0) continue;
    std::string text;
    for (size_t i = 0; i < 32; i += 4) text += (i ? ":" : "") + entry.address.substr(i, 4);
    TMV_IpAddress parsed;
    if (TMV_Succeeded(parsed.Parse(text.c_str()))) return parsed.ToString().GetChars();
  }
  return "";
}

}  // namespace quorbel_test
