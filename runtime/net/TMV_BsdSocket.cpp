#include "runtime/net/TMV_BsdSocket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "runtime/net/TMV_BsdSocketStream.h"
#include "runtime/net/TMV_SocketErrors.h"

namespace {

// A socket address in the form the system calls take.
struct SystemAddress {
  sockaddr_storage storage;
  socklen_t length;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The system form of an address for a socket of the given family. An IPv4
// address given to an IPv6 socket becomes its IPv4-mapped form (::ffff:a.b.c.d):
// an IPv6 TCP socket rejects a plain IPv4 address, but reaches an IPv4 peer
// through the mapped one, as its dual-stack setting intends.
SystemAddress ToSystemAddress(const TMV_SocketAddress& address, bool ipv6Socket) {
  SystemAddress result;
  std::memset(&result.storage, 0, sizeof(result.storage));
  const TMV_IpAddress& ip = address.GetIpAddress();
  if (ip.IsIpv6() || ipv6Socket) {
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.GetPort());
    in6->sin6_flowinfo = 0;
    if (ip.IsIpv6()) {
      std::memcpy(in6->sin6_addr.s6_addr, ip.AsBytes(), 16);
      in6->sin6_scope_id = ip.GetScopeId();
    } else {
      in6->sin6_addr.s6_addr[10] = 0xff;
      in6->sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(in6->sin6_addr.s6_addr + 12, ip.AsBytes(), 4);
    }
    result.length = sizeof(sockaddr_in6);
  } else {
    sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.GetPort());
    std::memcpy(&in4->sin_addr.s_addr, ip.AsBytes(), 4);
    result.length = sizeof(sockaddr_in);
  }
  return result;
}

// An address the system reported: AF_INET6 gives an IPv6 address with its
// scope id (an IPv4 peer of a dual-stack socket stays IPv4-mapped), anything
// else an IPv4 address.
TMV_SocketAddress FromSystemAddress(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    return TMV_SocketAddress(
        TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6, in6->sin6_addr.s6_addr, 16, in6->sin6_scope_id),
        ntohs(in6->sin6_port));
  }
  const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
  return TMV_SocketAddress(
      TMV_IpAddress(TMV_IpAddress::FAMILY_IPV4,
                    reinterpret_cast<const uint8_t*>(&in4->sin_addr.s_addr), 4, 0),
      ntohs(in4->sin_port));
}

// The mapped errno of a failed call, or 0.
TMV_Result CallResult(int returned) {
  return returned == 0 ? TMV_SUCCESS : TMV_MapSocketErrorCode(errno);
}

TMV_Result SetIntOption(int descriptor, int level, int name, int value) {
  return CallResult(setsockopt(descriptor, level, name, &value, sizeof(value)));
}

// A write to a connection the peer has closed raises SIGPIPE, whose default
// ends the process. Every send of the runtime passes MSG_NOSIGNAL; ignoring
// the signal as well covers writes through any other path. A handler the
// program installed itself is left alone.
void IgnoreBrokenPipeSignal() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL) return;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Cannot fail for SIGPIPE with a valid record; MSG_NOSIGNAL still holds if
  // it did.
  sigaction(SIGPIPE, &ignore, nullptr);
}

// The accepted-socket flags: close-on-exec, so a program started by this one
// cannot keep a connection open, and non-blocking, which every wait expects.
constexpr int kDescriptorFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;

}  // namespace

// ---- TMV_BsdSocket ----

TMV_BsdSocket::TMV_BsdSocket(int32_t descriptor, int32_t flags, bool ipv6) : m_ipv6(ipv6) {
  if (descriptor < 0) m_openResult = TMV_MapSocketErrorCode(EBADF);
  Initialise(descriptor, flags);
}

TMV_BsdSocket::TMV_BsdSocket(Kind kind, int32_t flags, bool ipv6) : m_ipv6(ipv6) {
  const int type = kind == KIND_STREAM ? SOCK_STREAM : SOCK_DGRAM;
  const int descriptor = socket(ipv6 ? AF_INET6 : AF_INET, type | kDescriptorFlags, 0);
  if (descriptor < 0) {
    // Kept, not lost: every operation answers with it instead of the EBADF
    // that a missing descriptor would give.
    m_openResult = TMV_MapSocketErrorCode(errno);
  } else if (ipv6) {
    // A TCP socket serves IPv4 and IPv6 peers at once. A UDP socket carries
    // IPv6 only, so an IPv4 socket can bind the same port beside it. Should
    // the option fail, the socket keeps the system's default and still works.
    (void)SetIntOption(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, kind == KIND_STREAM ? 0 : 1);
  }
  Initialise(descriptor, flags);
}

void TMV_BsdSocket::Initialise(int32_t descriptor, int32_t flags) {
  // A socket that could not be made needs no wake-up pair: its operations
  // fail before they wait.
  const bool cancellable = (flags & TMV_SOCKET_FLAG_CANCELLABLE) != 0 && descriptor >= 0;
  m_record = new TMV_BsdSocketFd(descriptor, cancellable);
  IgnoreBrokenPipeSignal();
  RefreshInfo();
}

TMV_BsdSocket::~TMV_BsdSocket() = default;

void TMV_BsdSocket::RefreshInfo() {
  const int descriptor = m_record->GetDescriptor();
  if (descriptor < 0) return;
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  std::memset(&storage, 0, sizeof(storage));
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    m_info.localAddress = FromSystemAddress(storage);
  }
  // Fails with ENOTCONN until connected; the remote address then stays as
  // it was.
  length = sizeof(storage);
  std::memset(&storage, 0, sizeof(storage));
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    m_info.remoteAddress = FromSystemAddress(storage);
  }
}

TMV_Result TMV_BsdSocket::Bind(const TMV_SocketAddress& address, bool reuseAddress) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const int descriptor = m_record->GetDescriptor();
  if (reuseAddress) {
    const TMV_Result result = SetIntOption(descriptor, SOL_SOCKET, SO_REUSEADDR, 1);
    if (TMV_Failed(result)) return result;
  }
  const SystemAddress target = ToSystemAddress(address, m_ipv6);
  const TMV_Result result = CallResult(bind(descriptor, target.Get(), target.length));
  if (TMV_Failed(result)) return result;
  RefreshInfo();
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::Connect(const TMV_SocketAddress& address, int32_t timeoutMs) {
  (void)address;
  (void)timeoutMs;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BsdSocket::WaitForConnection(int32_t timeoutMs) {
  (void)timeoutMs;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BsdSocket::GetInputStream(TMV_InputStreamReference& stream) {
  stream.Release();
  if (m_record.IsNull()) return TMV_ERROR_INVALID_STATE;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  stream = new TMV_BsdSocketInputStream(m_record);
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::GetOutputStream(TMV_OutputStreamReference& stream) {
  stream.Release();
  if (m_record.IsNull()) return TMV_ERROR_INVALID_STATE;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  stream = new TMV_BsdSocketOutputStream(m_record);
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::GetInfo(TMV_SocketInfo& info) {
  info = m_info;
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::SetReadTimeout(int32_t timeoutMs) {
  m_record->SetReadTimeout(timeoutMs);
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::SetWriteTimeout(int32_t timeoutMs) {
  m_record->SetWriteTimeout(timeoutMs);
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::SetNoDelay(bool on) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const TMV_Result result =
      SetIntOption(m_record->GetDescriptor(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
  if (TMV_Succeeded(result)) m_record->SetNoDelay(on);
  return result;
}

TMV_Result TMV_BsdSocket::SetSendBufferSize(uint32_t bytes) {
  return SetBufferSize(SO_SNDBUF, bytes);
}

TMV_Result TMV_BsdSocket::SetReceiveBufferSize(uint32_t bytes) {
  return SetBufferSize(SO_RCVBUF, bytes);
}

TMV_Result TMV_BsdSocket::ForceReceiveBufferSize(uint32_t bytes) {
  return SetBufferSize(SO_RCVBUFFORCE, bytes);
}

TMV_Result TMV_BsdSocket::SetBufferSize(int option, uint32_t bytes) {
  // The option takes an int; a larger size would reach the system negative.
  if (bytes > INT_MAX) return TMV_ERROR_INVALID_PARAMETERS;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  return SetIntOption(m_record->GetDescriptor(), SOL_SOCKET, option, static_cast<int>(bytes));
}

TMV_Result TMV_BsdSocket::ShutdownSend() {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  return CallResult(shutdown(m_record->GetDescriptor(), SHUT_WR));
}

TMV_Result TMV_BsdSocket::GetUnacknowledgedBytes(uint32_t& bytes) {
  bytes = 0;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  int queued = 0;
  // Linux counts from the first byte not acknowledged to the last written,
  // the end of the stream included once queued.
  if (ioctl(m_record->GetDescriptor(), SIOCOUTQ, &queued) != 0) {
    return TMV_MapSocketErrorCode(errno);
  }
  if (queued <= 0) return TMV_SUCCESS;
  // A connection reset by its peer has had its queue thrown away, but the
  // count stays where the reset found it: a closed connection holds
  // nothing. (A UDP socket has no such state and keeps its count.)
  tcp_info info;
  socklen_t length = sizeof(info);
  std::memset(&info, 0, sizeof(info));
  if (getsockopt(m_record->GetDescriptor(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      info.tcpi_state == TCP_CLOSE) {
    return TMV_SUCCESS;
  }
  bytes = static_cast<uint32_t>(queued);
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocket::SetResetOnClose() {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  linger option;
  option.l_onoff = 1;
  option.l_linger = 0;
  return CallResult(
      setsockopt(m_record->GetDescriptor(), SOL_SOCKET, SO_LINGER, &option, sizeof(option)));
}

TMV_Result TMV_BsdSocket::Cancel(bool shutDown) { return m_record->Cancel(shutDown); }

// ---- TMV_BsdTcpClientSocket ----

TMV_BsdTcpClientSocket::TMV_BsdTcpClientSocket(int32_t flags, bool ipv6)
    : TMV_BsdSocket(KIND_STREAM, flags, ipv6) {}

TMV_Result TMV_BsdTcpClientSocket::Connect(const TMV_SocketAddress& address, int32_t timeoutMs) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const SystemAddress target = ToSystemAddress(address, IsIpv6());
  if (connect(m_record->GetDescriptor(), target.Get(), target.length) == 0) {
    RefreshInfo();
    return TMV_SUCCESS;
  }
  // A non-blocking connect answers EINPROGRESS while the handshake runs;
  // the wait for it reports how it ended.
  const TMV_Result result = TMV_MapSocketErrorCode(errno);
  if (result == TMV_ERROR_WOULD_BLOCK && timeoutMs != 0) return WaitForConnection(timeoutMs);
  return result;
}

TMV_Result TMV_BsdTcpClientSocket::WaitForConnection(int32_t timeoutMs) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  // Writable once the handshake has ended either way; the pending socket
  // error tells a refused or unreachable peer from a connection.
  TMV_Result result = m_record->WaitForCondition(true, true, true, timeoutMs);
  // A socket that never connected, or whose failure an earlier wait already
  // reported (reading the error clears it), is writable without an error
  // too. Only a peer tells a connection.
  sockaddr_storage peer;
  socklen_t peerLength = sizeof(peer);
  if (TMV_Succeeded(result) && getpeername(m_record->GetDescriptor(),
                                           reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    result = TMV_MapSocketErrorCode(errno);
  }
  RefreshInfo();
  return result;
}

// ---- TMV_BsdUdpSocket ----

TMV_BsdUdpSocket::TMV_BsdUdpSocket(int32_t flags, bool ipv6)
    : TMV_BsdSocket(KIND_DATAGRAM, flags, ipv6) {
  // Without it sending to a broadcast address fails; a socket that cannot
  // have it still sends everywhere else, so the failure is not kept.
  if (TMV_Succeeded(CheckOpen())) {
    (void)SetIntOption(m_record->GetDescriptor(), SOL_SOCKET, SO_BROADCAST, 1);
  }
}

TMV_Result TMV_BsdUdpSocket::Bind(const TMV_SocketAddress& address, bool reuseAddress) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  if (reuseAddress) {
    const TMV_Result result = SetIntOption(m_record->GetDescriptor(), SOL_SOCKET, SO_REUSEPORT, 1);
    if (TMV_Failed(result)) return result;
  }
  return TMV_BsdSocket::Bind(address, reuseAddress);
}

TMV_Result TMV_BsdUdpSocket::Connect(const TMV_SocketAddress& address, int32_t timeoutMs) {
  (void)timeoutMs;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const SystemAddress target = ToSystemAddress(address, IsIpv6());
  const TMV_Result result =
      CallResult(connect(m_record->GetDescriptor(), target.Get(), target.length));
  if (TMV_Failed(result)) return result;
  RefreshInfo();
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdUdpSocket::Send(const TMV_DataBuffer& packet,
                                  const TMV_SocketAddress* destination) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const uint8_t* data = packet.GetData();
  const uint32_t size = packet.GetDataSize();
  if (m_record->GetWriteTimeout() != 0) {
    const TMV_Result result = m_record->WaitUntilWritable();
    if (TMV_Failed(result)) return result;
  }
  const int descriptor = m_record->GetDescriptor();
  ssize_t sent;
  if (destination != nullptr) {
    const SystemAddress target = ToSystemAddress(*destination, IsIpv6());
    sent = sendto(descriptor, data, size, MSG_NOSIGNAL, target.Get(), target.length);
  } else {
    sent = send(descriptor, data, size, MSG_NOSIGNAL);
  }
  const int error = errno;
  if (m_record->IsCancelled()) return TMV_ERROR_CANCELLED;
  if (sent < 0) return TMV_MapSocketErrorCode(error);
  // A datagram goes whole or not at all; a short count would mean a cut
  // datagram reported as sent.
  if (static_cast<size_t>(sent) != size) return TMV_ERROR_WRITE_FAILED;
  m_record->AddBytesTransferred(size);
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdUdpSocket::Receive(TMV_DataBuffer& packet, TMV_SocketAddress* source) {
  const uint32_t size = packet.GetBufferSize();
  if (size == 0 || packet.UseData() == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  if (m_record->GetReadTimeout() != 0) {
    const TMV_Result result = m_record->WaitUntilReadable();
    if (TMV_Failed(result)) {
      (void)packet.SetDataSize(0);  // size 0 always fits
      return result;
    }
  }
  const int descriptor = m_record->GetDescriptor();
  sockaddr_storage sender;
  std::memset(&sender, 0, sizeof(sender));
  socklen_t senderLength = sizeof(sender);
  // MSG_TRUNC is not asked for: the count is what landed in the buffer, so a
  // longer datagram is cut to the buffer size.
  const ssize_t received = source != nullptr
                               ? recvfrom(descriptor, packet.UseData(), size, 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength)
                               : recv(descriptor, packet.UseData(), size, 0);
  const int error = errno;
  if (m_record->IsCancelled()) {
    (void)packet.SetDataSize(0);  // size 0 always fits
    return TMV_ERROR_CANCELLED;
  }
  if (received < 0) {
    (void)packet.SetDataSize(0);  // size 0 always fits
    return TMV_MapSocketErrorCode(error);
  }
  (void)packet.SetDataSize(static_cast<uint32_t>(received));  // at most the buffer's size: fits
  if (source != nullptr) *source = FromSystemAddress(sender);
  m_record->AddBytesTransferred(static_cast<uint64_t>(received));
  return TMV_SUCCESS;
}

// ---- TMV_BsdUdpMulticastSocket ----

TMV_BsdUdpMulticastSocket::TMV_BsdUdpMulticastSocket(int32_t flags, bool ipv6)
    : TMV_BsdUdpSocket(flags, ipv6) {
  if (TMV_Failed(CheckOpen())) return;
  // Datagrams sent to a group reach members on this host too (SSDP peers
  // on the same machine). Both are the system's defaults; setting them only
  // makes sure, so a failure changes nothing.
  const int descriptor = m_record->GetDescriptor();
  (void)SetIntOption(descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
  if (IsIpv6()) (void)SetIntOption(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
}

TMV_Result TMV_BsdUdpMulticastSocket::ChangeMembership(bool join, const TMV_IpAddress& group,
                                                       const TMV_IpAddress& interfaceAddress) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const int descriptor = m_record->GetDescriptor();
  if (IsIpv6()) {
    ipv6_mreq request;
    std::memset(&request, 0, sizeof(request));
    if (group.IsIpv6()) {
      std::memcpy(request.ipv6mr_multiaddr.s6_addr, group.AsBytes(), 16);
    } else {
      request.ipv6mr_multiaddr.s6_addr[10] = 0xff;
      request.ipv6mr_multiaddr.s6_addr[11] = 0xff;
      std::memcpy(request.ipv6mr_multiaddr.s6_addr + 12, group.AsBytes(), 4);
    }
    request.ipv6mr_interface = interfaceAddress.IsIpv6() ? interfaceAddress.GetScopeId() : 0;
    return CallResult(setsockopt(descriptor, IPPROTO_IPV6,
                                 join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &request,
                                 sizeof(request)));
  }
  // An IPv6 address cut to its first four bytes would name some unrelated
  // IPv4 group or interface.
  if (group.IsIpv6() || interfaceAddress.IsIpv6()) return TMV_ERROR_INVALID_PARAMETERS;
  ip_mreq request;
  std::memset(&request, 0, sizeof(request));
  std::memcpy(&request.imr_multiaddr.s_addr, group.AsBytes(), 4);
  std::memcpy(&request.imr_interface.s_addr, interfaceAddress.AsBytes(), 4);
  return CallResult(setsockopt(descriptor, IPPROTO_IP,
                               join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                               sizeof(request)));
}

TMV_Result TMV_BsdUdpMulticastSocket::JoinGroup(const TMV_IpAddress& group,
                                                const TMV_IpAddress& interfaceAddress) {
  return ChangeMembership(true, group, interfaceAddress);
}

TMV_Result TMV_BsdUdpMulticastSocket::LeaveGroup(const TMV_IpAddress& group,
                                                 const TMV_IpAddress& interfaceAddress) {
  return ChangeMembership(false, group, interfaceAddress);
}

TMV_Result TMV_BsdUdpMulticastSocket::SetTimeToLive(uint8_t timeToLive) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const int descriptor = m_record->GetDescriptor();
  if (IsIpv6()) return SetIntOption(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, timeToLive);
  const unsigned char value = timeToLive;
  return CallResult(setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)));
}

TMV_Result TMV_BsdUdpMulticastSocket::SetInterface(const TMV_IpAddress& interfaceAddress) {
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  const int descriptor = m_record->GetDescriptor();
  if (IsIpv6()) {
    const int index =
        interfaceAddress.IsIpv6() ? static_cast<int>(interfaceAddress.GetScopeId()) : 0;
    return SetIntOption(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
  }
  if (interfaceAddress.IsIpv6()) return TMV_ERROR_INVALID_PARAMETERS;
  in_addr address;
  std::memcpy(&address.s_addr, interfaceAddress.AsBytes(), 4);
  return CallResult(setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)));
}

TMV_Result TMV_BsdUdpMulticastSocket::SetIPv6Only(bool on) {
  if (!IsIpv6()) return TMV_ERROR_INVALID_PARAMETERS;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  return SetIntOption(m_record->GetDescriptor(), IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0);
}

// ---- TMV_BsdTcpServerSocket ----

TMV_BsdTcpServerSocket::TMV_BsdTcpServerSocket(int32_t flags, bool ipv6)
    : TMV_BsdSocket(KIND_STREAM, flags, ipv6) {}

TMV_Result TMV_BsdTcpServerSocket::Listen(uint32_t maxPendingClients) {
  // The system caps the backlog itself; only keep the value in range.
  const int backlog = maxPendingClients > INT_MAX ? INT_MAX : static_cast<int>(maxPendingClients);
  if (TMV_Failed(CheckOpen()) || listen(m_record->GetDescriptor(), backlog) != 0) {
    m_backlog = 0;
    return TMV_ERROR_LISTEN_FAILED;
  }
  m_backlog = maxPendingClients;
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdTcpServerSocket::WaitForNewClient(TMV_Socket*& client, int32_t timeoutMs,
                                                    int32_t flags) {
  client = nullptr;
  if (TMV_Failed(CheckOpen())) return CheckOpen();
  // A socket nobody told to listen gets the default backlog. Should that
  // fail, the wait below fails too and says why.
  if (m_backlog == 0) (void)Listen(20);
  const TMV_Result ready = m_record->WaitForCondition(true, false, false, timeoutMs);
  if (TMV_Failed(ready)) return ready;
  sockaddr_storage peer;
  socklen_t peerLength = sizeof(peer);
  const int descriptor = accept4(m_record->GetDescriptor(), reinterpret_cast<sockaddr*>(&peer),
                                 &peerLength, kDescriptorFlags);
  if (descriptor < 0) {
    const int error = errno;
    if (m_record->IsCancelled()) return TMV_ERROR_CANCELLED;
    return TMV_MapSocketErrorCode(error);
  }
  // The connection takes the listener's family: an IPv6 listener's clients
  // are IPv6 sockets, also those of IPv4 peers (as mapped addresses).
  std::unique_ptr<TMV_BsdSocket> accepted(new TMV_BsdSocket(descriptor, flags, IsIpv6()));
  // A peer that reset the connection while it waited in the queue leaves
  // getpeername nothing to tell; accept named it all the same.
  accepted->SetRemoteAddress(FromSystemAddress(peer));
  client = new TMV_Socket(accepted.get());
  accepted.release();
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdTcpServerSocket::GetInputStream(TMV_InputStreamReference& stream) {
  stream.Release();
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BsdTcpServerSocket::GetOutputStream(TMV_OutputStreamReference& stream) {
  stream.Release();
  return TMV_ERROR_NOT_SUPPORTED;
}

// ---- Accept failures ----

// The computed codes are TMV_ErrnoResult of each errno, written out so they
// can be case labels.
bool TMV_IsTransientAcceptFailure(TMV_Result result) {
  switch (static_cast<int32_t>(result)) {
    // Out of descriptors or memory: the connection waits in the queue until
    // some are free again.
    case TMV_ERROR_ERRNO_BASE - EMFILE:
    case TMV_ERROR_ERRNO_BASE - ENFILE:
    case TMV_ERROR_ERRNO_BASE - ENOBUFS:
    case TMV_ERROR_ERRNO_BASE - ENOMEM:
    // The pending connection was reset, failed its handshake or was refused
    // by a firewall rule between the wake-up and the accept: the next one may
    // be fine.
    case TMV_ERROR_CONNECTION_ABORTED:
    case TMV_ERROR_ERRNO_BASE - EPROTO:
    case TMV_ERROR_ERRNO_BASE - EPERM:
    case TMV_ERROR_WOULD_BLOCK:
      return true;
    default:
      return false;
  }
}
