// The BSD socket implementations behind the socket front classes. Each socket
// owns a shared descriptor record (non-blocking, close-on-exec, waits with
// time-outs and cancellation); its streams share the same record.
//
// Threads: as the front classes (TMV_Socket.h): one thread at a time, Cancel
// from any thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_BsdSocketFd.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/text/TMV_Reference.h"

// A socket over one descriptor: binding, streams, time-outs, cancellation.
// As it stands it is the socket of an accepted connection; the kinds below
// add connecting, datagrams, multicast and listening.
class TMV_BsdSocket : public TMV_SocketInterface {
 public:
  // Takes ownership of an open descriptor of the given family (IPv6 or IPv4)
  // and makes it non-blocking, with a wake-up pair when the flags ask for
  // one; reads its addresses.
  TMV_BsdSocket(int32_t descriptor, int32_t flags, bool ipv6);
  ~TMV_BsdSocket() override;
  TMV_BsdSocket(const TMV_BsdSocket&) = delete;
  TMV_BsdSocket& operator=(const TMV_BsdSocket&) = delete;

  TMV_Result Bind(const TMV_SocketAddress& address, bool reuseAddress) override;
  // TMV_ERROR_NOT_SUPPORTED: only the kinds below connect.
  TMV_Result Connect(const TMV_SocketAddress& address, int32_t timeoutMs) override;
  TMV_Result WaitForConnection(int32_t timeoutMs) override;
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override;
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override;
  TMV_Result GetInfo(TMV_SocketInfo& info) override;
  TMV_Result SetReadTimeout(int32_t timeoutMs) override;
  TMV_Result SetWriteTimeout(int32_t timeoutMs) override;
  // The option's failure as mapped (a UDP socket has none).
  TMV_Result SetNoDelay(bool on) override;
  // SO_SNDBUF, SO_RCVBUF and SO_RCVBUFFORCE (EPERM without
  // CAP_NET_ADMIN): the option's failure as mapped.
  TMV_Result SetSendBufferSize(uint32_t bytes) override;
  TMV_Result SetReceiveBufferSize(uint32_t bytes) override;
  TMV_Result ForceReceiveBufferSize(uint32_t bytes) override;
  // shutdown(SHUT_WR), SIOCOUTQ and SO_LINGER: each call's failure as
  // mapped (ENOTCONN for a socket not connected).
  TMV_Result ShutdownSend() override;
  TMV_Result GetUnacknowledgedBytes(uint32_t& bytes) override;
  TMV_Result SetResetOnClose() override;
  TMV_Result Cancel(bool shutDown) override;

  bool IsIpv6() const { return m_ipv6; }
  // The descriptor, or -1 when the socket could not be made.
  int32_t GetDescriptor() const { return m_record->GetDescriptor(); }
  // Bytes read and written through the socket and all its streams.
  uint64_t GetBytesTransferred() const { return m_record->GetBytesTransferred(); }
  // For the listener: the peer as accept named it.
  void SetRemoteAddress(const TMV_SocketAddress& address) { m_info.remoteAddress = address; }

 protected:
  enum Kind { KIND_STREAM, KIND_DATAGRAM };

  // Opens a new descriptor of the kind and family. A failure to open is kept
  // and returned by every later operation (see CheckOpen).
  TMV_BsdSocket(Kind kind, int32_t flags, bool ipv6);

  // 0 when the socket has a descriptor, else the failure that kept it from
  // being made.
  TMV_Result CheckOpen() const { return m_openResult; }
  // Reads the local and remote addresses into the info; each keeps its old
  // value when the system cannot tell it.
  void RefreshInfo();

  // The shared record; never null.
  TMV_Reference<TMV_BsdSocketFd> m_record;

 private:
  // Shared by the constructors once the descriptor exists.
  void Initialise(int32_t descriptor, int32_t flags);
  // SO_SNDBUF, SO_RCVBUF or SO_RCVBUFFORCE, checked as SetSendBufferSize
  // says.
  TMV_Result SetBufferSize(int option, uint32_t bytes);

  TMV_SocketInfo m_info;
  const bool m_ipv6;
  TMV_Result m_openResult = TMV_SUCCESS;  // fixed after construction
};

class TMV_BsdTcpClientSocket : public TMV_BsdSocket {
 public:
  // A TCP socket; an IPv6 one also reaches IPv4 peers (as IPv4-mapped
  // addresses).
  TMV_BsdTcpClientSocket(int32_t flags, bool ipv6);

  TMV_Result Connect(const TMV_SocketAddress& address, int32_t timeoutMs) override;
  TMV_Result WaitForConnection(int32_t timeoutMs) override;
};

class TMV_BsdUdpSocket : public TMV_UdpSocketInterface, public TMV_BsdSocket {
 public:
  // A UDP socket that may send to broadcast addresses; an IPv6 one starts
  // IPv6-only, so that an IPv4 socket can bind the same port beside it.
  TMV_BsdUdpSocket(int32_t flags, bool ipv6);

  TMV_Result Send(const TMV_DataBuffer& packet, const TMV_SocketAddress* destination) override;
  TMV_Result Receive(TMV_DataBuffer& packet, TMV_SocketAddress* source) override;
  // With reuse the port is shared too, so several sockets (and other
  // programs) can bind the SSDP port at once.
  TMV_Result Bind(const TMV_SocketAddress& address, bool reuseAddress) override;
  // Fixes the default peer; nothing is sent and nothing waits.
  TMV_Result Connect(const TMV_SocketAddress& address, int32_t timeoutMs) override;
};

class TMV_BsdUdpMulticastSocket : public TMV_UdpMulticastSocketInterface, public TMV_BsdUdpSocket {
 public:
  // A UDP socket whose datagrams to groups loop back to members on this host.
  TMV_BsdUdpMulticastSocket(int32_t flags, bool ipv6);

  // An IPv4 socket takes IPv4 addresses only: TMV_ERROR_INVALID_PARAMETERS
  // for an IPv6 group or interface.
  TMV_Result JoinGroup(const TMV_IpAddress& group, const TMV_IpAddress& interfaceAddress) override;
  TMV_Result LeaveGroup(const TMV_IpAddress& group, const TMV_IpAddress& interfaceAddress) override;
  TMV_Result SetTimeToLive(uint8_t timeToLive) override;
  TMV_Result SetInterface(const TMV_IpAddress& interfaceAddress) override;
  // TMV_ERROR_INVALID_PARAMETERS on an IPv4 socket.
  TMV_Result SetIPv6Only(bool on) override;

 private:
  // Adds (join) or drops the membership.
  TMV_Result ChangeMembership(bool join, const TMV_IpAddress& group,
                              const TMV_IpAddress& interfaceAddress);
};

class TMV_BsdTcpServerSocket : public TMV_TcpServerSocketInterface, public TMV_BsdSocket {
 public:
  // A TCP socket for listening; an IPv6 one also accepts IPv4 clients.
  TMV_BsdTcpServerSocket(int32_t flags, bool ipv6);

  TMV_Result Listen(uint32_t maxPendingClients) override;
  // The accepted socket has this socket's family.
  TMV_Result WaitForNewClient(TMV_Socket*& client, int32_t timeoutMs, int32_t flags) override;
  // A listening socket carries no data: both empty the handle and return
  // TMV_ERROR_NOT_SUPPORTED.
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override;
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override;

  // The backlog of the last successful Listen; 0 before.
  uint32_t GetBacklog() const { return m_backlog; }

 private:
  uint32_t m_backlog = 0;  // owned by the thread using the socket
};
