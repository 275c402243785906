/*
 * TMV_Socket forwards each call to a heap delegate that it owns and deletes. Each concrete socket
 * builds its BSD delegate in its constructor. The UDP and multicast classes also keep typed
 * pointers to that same object, which lets their own calls reach the subclass methods without a
 * cast. These extra pointers own nothing, and the delegate is deleted only through m_delegate. The
 * server socket starts with no delegate and gets one from Recreate, which can replace it later.
 */
#include "runtime/net/TMV_Socket.h"

#include "runtime/net/TMV_BsdSocket.h"

// ---- TMV_Socket ----

TMV_Socket::TMV_Socket(TMV_SocketInterface* delegate) : m_delegate(delegate) {}

// Deleting a null delegate does nothing, so a socket whose delegate was never set can still be
// destroyed.
TMV_Socket::~TMV_Socket() { delete m_delegate; }

void TMV_Socket::ReplaceDelegate(TMV_SocketInterface* delegate) {
  // The old delegate is destroyed before the new one is stored, and any other pointer to it is
  // left dangling until its owner resets it.
  delete m_delegate;
  m_delegate = delegate;
}

// Every forwarder dereferences m_delegate, so the socket must hold a delegate before any call.
TMV_Result TMV_Socket::Bind(const TMV_SocketAddress& address, bool reuseAddress) {
  return m_delegate->Bind(address, reuseAddress);
}

TMV_Result TMV_Socket::Connect(const TMV_SocketAddress& address, int32_t timeoutMs) {
  return m_delegate->Connect(address, timeoutMs);
}

TMV_Result TMV_Socket::WaitForConnection(int32_t timeoutMs) {
  return m_delegate->WaitForConnection(timeoutMs);
}

TMV_Result TMV_Socket::GetInputStream(TMV_InputStreamReference& stream) {
  return m_delegate->GetInputStream(stream);
}

TMV_Result TMV_Socket::GetOutputStream(TMV_OutputStreamReference& stream) {
  return m_delegate->GetOutputStream(stream);
}

TMV_Result TMV_Socket::GetInfo(TMV_SocketInfo& info) { return m_delegate->GetInfo(info); }

TMV_Result TMV_Socket::SetReadTimeout(int32_t timeoutMs) {
  return m_delegate->SetReadTimeout(timeoutMs);
}

TMV_Result TMV_Socket::SetWriteTimeout(int32_t timeoutMs) {
  return m_delegate->SetWriteTimeout(timeoutMs);
}

TMV_Result TMV_Socket::SetNoDelay(bool on) { return m_delegate->SetNoDelay(on); }

TMV_Result TMV_Socket::SetSendBufferSize(uint32_t bytes) {
  return m_delegate->SetSendBufferSize(bytes);
}

TMV_Result TMV_Socket::SetReceiveBufferSize(uint32_t bytes) {
  return m_delegate->SetReceiveBufferSize(bytes);
}

TMV_Result TMV_Socket::ForceReceiveBufferSize(uint32_t bytes) {
  return m_delegate->ForceReceiveBufferSize(bytes);
}

TMV_Result TMV_Socket::ShutdownSend() { return m_delegate->ShutdownSend(); }

TMV_Result TMV_Socket::GetUnacknowledgedBytes(uint32_t& bytes) {
  return m_delegate->GetUnacknowledgedBytes(bytes);
}

TMV_Result TMV_Socket::SetResetOnClose() { return m_delegate->SetResetOnClose(); }

TMV_Result TMV_Socket::Cancel(bool shutDown) { return m_delegate->Cancel(shutDown); }

// ---- TMV_TcpClientSocket ----

TMV_TcpClientSocket::TMV_TcpClientSocket(int32_t flags, bool ipv6)
    : TMV_Socket(new TMV_BsdTcpClientSocket(flags, ipv6)) {}

// ---- TMV_UdpSocket ----

TMV_UdpSocket::TMV_UdpSocket(int32_t flags, bool ipv6)
    : TMV_UdpSocket(new TMV_BsdUdpSocket(flags, ipv6)) {}

// The same object is handed to TMV_Socket, which owns it, and kept as m_udpDelegate for Send and
// Receive.
TMV_UdpSocket::TMV_UdpSocket(TMV_BsdUdpSocket* delegate)
    : TMV_Socket(delegate), m_udpDelegate(delegate) {}

TMV_Result TMV_UdpSocket::Send(const TMV_DataBuffer& packet, const TMV_SocketAddress* destination) {
  return m_udpDelegate->Send(packet, destination);
}

TMV_Result TMV_UdpSocket::Receive(TMV_DataBuffer& packet, TMV_SocketAddress* source) {
  return m_udpDelegate->Receive(packet, source);
}

// ---- TMV_UdpMulticastSocket ----

TMV_UdpMulticastSocket::TMV_UdpMulticastSocket(int32_t flags, bool ipv6)
    : TMV_UdpMulticastSocket(new TMV_BsdUdpMulticastSocket(flags, ipv6)) {}

// The base, the UDP layer and this class then hold three pointers to one object, and only the base
// deletes it.
TMV_UdpMulticastSocket::TMV_UdpMulticastSocket(TMV_BsdUdpMulticastSocket* delegate)
    : TMV_UdpSocket(delegate), m_multicastDelegate(delegate) {}

TMV_Result TMV_UdpMulticastSocket::JoinGroup(const TMV_IpAddress& group,
                                             const TMV_IpAddress& interfaceAddress) {
  return m_multicastDelegate->JoinGroup(group, interfaceAddress);
}

TMV_Result TMV_UdpMulticastSocket::LeaveGroup(const TMV_IpAddress& group,
                                              const TMV_IpAddress& interfaceAddress) {
  return m_multicastDelegate->LeaveGroup(group, interfaceAddress);
}

TMV_Result TMV_UdpMulticastSocket::SetTimeToLive(uint8_t timeToLive) {
  return m_multicastDelegate->SetTimeToLive(timeToLive);
}

TMV_Result TMV_UdpMulticastSocket::SetInterface(const TMV_IpAddress& interfaceAddress) {
  return m_multicastDelegate->SetInterface(interfaceAddress);
}

TMV_Result TMV_UdpMulticastSocket::SetIPv6Only(bool on) {
  return m_multicastDelegate->SetIPv6Only(on);
}

// ---- TMV_TcpServerSocket ----

TMV_TcpServerSocket::TMV_TcpServerSocket(int32_t flags, bool ipv6)
    : TMV_Socket(nullptr), m_serverDelegate(nullptr) {
  (void)Recreate(ipv6, flags);  // always 0
}

// m_serverDelegate is the pointer that Recreate last stored.
TMV_Result TMV_TcpServerSocket::Listen(uint32_t maxPendingClients) {
  return m_serverDelegate->Listen(maxPendingClients);
}

TMV_Result TMV_TcpServerSocket::WaitForNewClient(TMV_Socket*& client, int32_t timeoutMs,
                                                 int32_t flags) {
  return m_serverDelegate->WaitForNewClient(client, timeoutMs, flags);
}

TMV_Result TMV_TcpServerSocket::Recreate(bool ipv6, int32_t flags) {
  // A failed allocation throws before anything is replaced, so the success result is the only one
  // returned.
  TMV_BsdTcpServerSocket* socket = new TMV_BsdTcpServerSocket(flags, ipv6);
  // ReplaceDelegate frees the previous server delegate, so m_serverDelegate must be reassigned at
  // once to avoid pointing at freed memory.
  ReplaceDelegate(socket);
  m_serverDelegate = socket;
  return TMV_SUCCESS;
}
