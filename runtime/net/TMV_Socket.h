// Sockets: TCP clients and servers, UDP and UDP multicast sockets over IPv4
// and IPv6. Every socket is non-blocking underneath; each blocking call waits
// through the socket's descriptor record, so it honours the socket's
// time-outs and can be cancelled from another thread.
//
// A socket object is used by one thread at a time. The exceptions are
// Cancel (and TMV_CancelBlockerSocket), which any other thread may call to
// end a blocked call, and SetResetOnClose, which goes with it. The input
// and output streams of one TCP socket may be used on two threads at once.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"

class TMV_Socket;
class TMV_BsdUdpSocket;
class TMV_BsdUdpMulticastSocket;

// Flags given to every socket constructor.
enum : int32_t {
  // The descriptor record gets a wake-up pair, so Cancel ends a blocked call
  // at once even on a socket that cannot be shut down.
  TMV_SOCKET_FLAG_CANCELLABLE = 1,
};

// The two ends of a socket; both 0.0.0.0 port 0 until known. A socket that
// is not connected keeps the remote address at 0.0.0.0:0.
struct TMV_SocketInfo {
  TMV_SocketAddress localAddress;
  TMV_SocketAddress remoteAddress;
};

// Time-outs are milliseconds: -1 waits without limit, 0 does not wait (a
// call that would have to wait then answers TMV_ERROR_WOULD_BLOCK).
class TMV_SocketInterface {
 public:
  virtual ~TMV_SocketInterface() = default;

  // Binds to the address; with reuseAddress other sockets may bind the same
  // address (for UDP sockets also the same port at once).
  virtual TMV_Result Bind(const TMV_SocketAddress& address, bool reuseAddress) = 0;
  // TCP: connects, waiting at most timeoutMs for the peer (0 returns
  // TMV_ERROR_WOULD_BLOCK while the connection is still being set up; finish
  // it with WaitForConnection). UDP: fixes the default peer without waiting.
  virtual TMV_Result Connect(const TMV_SocketAddress& address, int32_t timeoutMs) = 0;
  // Waits for a connection started by Connect: 0 once it is up, its failure
  // (TMV_ERROR_CONNECTION_REFUSED, ...) when it failed, and
  // TMV_ERROR_NOT_CONNECTED when no connect is under way (none was made, or
  // its failure was already reported).
  virtual TMV_Result WaitForConnection(int32_t timeoutMs) = 0;
  // A new stream over the socket's connection; every call makes a new one,
  // and all share the socket's descriptor, which stays open while any of them
  // exists. The handle is emptied first, and stays empty on failure.
  virtual TMV_Result GetInputStream(TMV_InputStreamReference& stream) = 0;
  virtual TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) = 0;
  // The local and remote addresses as of the last Bind or Connect.
  virtual TMV_Result GetInfo(TMV_SocketInfo& info) = 0;
  // Bound every later wait for reading or writing, through this socket and
  // all its streams.
  virtual TMV_Result SetReadTimeout(int32_t timeoutMs) = 0;
  virtual TMV_Result SetWriteTimeout(int32_t timeoutMs) = 0;
  // TCP: with on, every write leaves at once instead of small ones being held
  // back until earlier data is acknowledged (Nagle's algorithm), and a flush
  // of the streams has nothing left to do. For a writer that buffers each
  // message whole and flushes it, set once per connection. Sockets start
  // with it off. TMV_ERROR_NOT_SUPPORTED where there is no such option.
  virtual TMV_Result SetNoDelay(bool on) {
    (void)on;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  // Bounds the bytes the system holds for the socket's sends to about this
  // many, and stops it from growing that buffer by itself: a write whose
  // peer does not read waits once they are queued. Linux keeps twice the
  // size asked for, the other half for its own bookkeeping of those bytes.
  // TMV_ERROR_INVALID_PARAMETERS above 2^31 - 1; TMV_ERROR_NOT_SUPPORTED
  // where there is no such option.
  virtual TMV_Result SetSendBufferSize(uint32_t bytes) {
    (void)bytes;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  // Bounds the bytes the system holds for the socket's receives likewise,
  // and the window it offers the peer with them: a peer sends no more than
  // fits until they are read. On a listening socket Linux passes the size on
  // to every connection it accepts from then on, and chooses their window
  // scale from it at the handshake. The system quietly caps the size asked
  // for (Linux at net.core.rmem_max). The same limits and failures as
  // SetSendBufferSize.
  virtual TMV_Result SetReceiveBufferSize(uint32_t bytes) {
    (void)bytes;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  // The same past that cap, for a process the system allows it (Linux:
  // CAP_NET_ADMIN); for any other the system's refusal as mapped, the
  // buffer left as it was. The same limits as SetSendBufferSize.
  virtual TMV_Result ForceReceiveBufferSize(uint32_t bytes) {
    (void)bytes;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  // TCP: sends the end of the stream once every byte written has gone (a
  // shutdown for writing). Reads go on, and the socket is not cancelled.
  // TMV_ERROR_NOT_SUPPORTED where there is no such operation.
  virtual TMV_Result ShutdownSend() { return TMV_ERROR_NOT_SUPPORTED; }
  // TCP: the bytes the system still holds for the socket's sends, sent or
  // not, that the peer has not acknowledged; the end of the stream counts
  // one from ShutdownSend until the peer acknowledges it. 0: the peer has
  // taken everything, or the connection is closed (a reset threw its
  // queue away). TMV_ERROR_NOT_SUPPORTED where the system cannot tell.
  virtual TMV_Result GetUnacknowledgedBytes(uint32_t& bytes) {
    bytes = 0;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  // Makes the socket's close reset the connection (SO_LINGER of 0 s)
  // instead of ending it in order. A plain close leaves the system offering
  // what is still queued to a peer that may never take it, for minutes,
  // long after the program has let the connection go; a reset frees it at
  // once. Like Cancel, any thread may call it; it never blocks. The
  // option's failure as mapped; TMV_ERROR_NOT_SUPPORTED where there is no
  // such option.
  virtual TMV_Result SetResetOnClose() { return TMV_ERROR_NOT_SUPPORTED; }
  // Ends every blocked call on the socket and its streams with
  // TMV_ERROR_CANCELLED, and every later wait too: a cancelled socket stays
  // cancelled. With shutDown the connection is also shut down, which the peer
  // sees. Any thread may call it; it never blocks.
  virtual TMV_Result Cancel(bool shutDown) = 0;
};

class TMV_UdpSocketInterface {
 public:
  virtual ~TMV_UdpSocketInterface() = default;

  // Sends the packet's valid bytes as one datagram (an empty one included) to
  // the destination, or to the connected peer when it is null. The whole
  // datagram goes or the call fails.
  virtual TMV_Result Send(const TMV_DataBuffer& packet, const TMV_SocketAddress* destination) = 0;
  // Receives one datagram into the packet's storage, up to its buffer size
  // (the rest of a longer datagram is lost), and sets its data size; the
  // sender's address goes to source when it is not null.
  // TMV_ERROR_INVALID_PARAMETERS for a buffer of size 0.
  virtual TMV_Result Receive(TMV_DataBuffer& packet, TMV_SocketAddress* source) = 0;
};

// Which options these set depends on the socket's family, not on the
// arguments: an IPv6 socket joins by interface index (the scope id of an
// IPv6 interface address), an IPv4 socket by interface address.
class TMV_UdpMulticastSocketInterface {
 public:
  virtual ~TMV_UdpMulticastSocketInterface() = default;

  virtual TMV_Result JoinGroup(const TMV_IpAddress& group,
                               const TMV_IpAddress& interfaceAddress) = 0;
  virtual TMV_Result LeaveGroup(const TMV_IpAddress& group,
                                const TMV_IpAddress& interfaceAddress) = 0;
  // Time-to-live (IPv4) or hop limit (IPv6) of the datagrams sent to groups.
  virtual TMV_Result SetTimeToLive(uint8_t timeToLive) = 0;
  // The interface that datagrams to groups leave by.
  virtual TMV_Result SetInterface(const TMV_IpAddress& interfaceAddress) = 0;
  // An IPv6 socket that is IPv6-only leaves IPv4 traffic on its port to an
  // IPv4 socket; UDP sockets start IPv6-only. Must come before Bind.
  virtual TMV_Result SetIPv6Only(bool on) {
    (void)on;
    return TMV_ERROR_NOT_IMPLEMENTED;
  }
};

class TMV_TcpServerSocketInterface {
 public:
  virtual ~TMV_TcpServerSocketInterface() = default;

  // TMV_ERROR_LISTEN_FAILED when the socket cannot listen.
  virtual TMV_Result Listen(uint32_t maxPendingClients) = 0;
  // Waits at most timeoutMs for a connection and accepts it: client becomes
  // a new socket, owned by the caller, made with the given flags; null on
  // failure. A socket that never listened first listens with a backlog of 20.
  // TMV_ERROR_TIMEOUT after the time-out, TMV_ERROR_CANCELLED once cancelled;
  // see TMV_IsTransientAcceptFailure for failures worth a retry.
  virtual TMV_Result WaitForNewClient(TMV_Socket*& client, int32_t timeoutMs, int32_t flags) = 0;
};

// True for an accept failure that passes by itself: the process or the
// system is out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM:
// mapped to TMV_ErrnoResult of each), or the one pending connection went
// away or was refused by a firewall rule before it could be taken
// (TMV_ERROR_CONNECTION_ABORTED, TMV_ErrnoResult(EPROTO),
// TMV_ErrnoResult(EPERM), TMV_ERROR_WOULD_BLOCK). An accept loop should back
// off for a moment and wait again, not end: while descriptors are short the
// connection stays queued and the listener stays readable, so retrying at
// once would spin. Time-outs and cancellation are not transient failures.
bool TMV_IsTransientAcceptFailure(TMV_Result result);

// Front class: owns an implementation and forwards every operation to it.
class TMV_Socket : public TMV_SocketInterface {
 public:
  // Takes ownership of the implementation, which must not be null.
  explicit TMV_Socket(TMV_SocketInterface* delegate);
  ~TMV_Socket() override;
  TMV_Socket(const TMV_Socket&) = delete;
  TMV_Socket& operator=(const TMV_Socket&) = delete;

  TMV_Result Bind(const TMV_SocketAddress& address, bool reuseAddress) override;
  TMV_Result Connect(const TMV_SocketAddress& address, int32_t timeoutMs) override;
  TMV_Result WaitForConnection(int32_t timeoutMs) override;
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override;
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override;
  TMV_Result GetInfo(TMV_SocketInfo& info) override;
  TMV_Result SetReadTimeout(int32_t timeoutMs) override;
  TMV_Result SetWriteTimeout(int32_t timeoutMs) override;
  TMV_Result SetNoDelay(bool on) override;
  TMV_Result SetSendBufferSize(uint32_t bytes) override;
  TMV_Result SetReceiveBufferSize(uint32_t bytes) override;
  TMV_Result ForceReceiveBufferSize(uint32_t bytes) override;
  TMV_Result ShutdownSend() override;
  TMV_Result GetUnacknowledgedBytes(uint32_t& bytes) override;
  TMV_Result SetResetOnClose() override;
  TMV_Result Cancel(bool shutDown) override;

  // The owned implementation, for what only it offers (a BSD socket's
  // descriptor); it goes with this socket.
  TMV_SocketInterface& Implementation() { return *m_delegate; }

 protected:
  // Deletes the implementation and takes ownership of its replacement.
  void ReplaceDelegate(TMV_SocketInterface* delegate);

 private:
  TMV_SocketInterface* m_delegate;  // owned
};

class TMV_TcpClientSocket : public TMV_Socket {
 public:
  TMV_TcpClientSocket(int32_t flags, bool ipv6);
};

class TMV_UdpSocket : public TMV_Socket, public TMV_UdpSocketInterface {
 public:
  TMV_UdpSocket(int32_t flags, bool ipv6);

  TMV_Result Send(const TMV_DataBuffer& packet, const TMV_SocketAddress* destination) override;
  TMV_Result Receive(TMV_DataBuffer& packet, TMV_SocketAddress* source) override;

 protected:
  // Takes ownership of the implementation, which must not be null.
  explicit TMV_UdpSocket(TMV_BsdUdpSocket* delegate);

 private:
  // The owned implementation seen as a UDP socket; TMV_Socket deletes it.
  TMV_UdpSocketInterface* m_udpDelegate;
};

class TMV_UdpMulticastSocket : public TMV_UdpSocket, public TMV_UdpMulticastSocketInterface {
 public:
  TMV_UdpMulticastSocket(int32_t flags, bool ipv6);

  TMV_Result JoinGroup(const TMV_IpAddress& group, const TMV_IpAddress& interfaceAddress) override;
  TMV_Result LeaveGroup(const TMV_IpAddress& group, const TMV_IpAddress& interfaceAddress) override;
  TMV_Result SetTimeToLive(uint8_t timeToLive) override;
  TMV_Result SetInterface(const TMV_IpAddress& interfaceAddress) override;
  TMV_Result SetIPv6Only(bool on) override;

 private:
  // Takes ownership of the implementation, which must not be null.
  explicit TMV_UdpMulticastSocket(TMV_BsdUdpMulticastSocket* delegate);

  // The owned implementation seen as a multicast socket; TMV_Socket deletes
  // it.
  TMV_UdpMulticastSocketInterface* m_multicastDelegate;
};

class TMV_TcpServerSocket : public TMV_Socket, public TMV_TcpServerSocketInterface {
 public:
  TMV_TcpServerSocket(int32_t flags, bool ipv6);

  TMV_Result Listen(uint32_t maxPendingClients) override;
  TMV_Result WaitForNewClient(TMV_Socket*& client, int32_t timeoutMs, int32_t flags) override;

  // Closes the present socket (its descriptor stays open while a stream of it
  // exists) and opens a new one of the given family with the given flags;
  // always 0. Without flags the new socket is not cancellable: Cancel must
  // then shut it down to end a blocked accept. Not while another thread
  // uses the socket, Cancel included.
  TMV_Result Recreate(bool ipv6, int32_t flags = 0);

 private:
  // The owned implementation seen as a server socket; TMV_Socket deletes it.
  TMV_TcpServerSocketInterface* m_serverDelegate;
};
