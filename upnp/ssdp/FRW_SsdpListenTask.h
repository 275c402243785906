// The SSDP listen task: it receives every datagram arriving on one SSDP
// socket, reads each as a request on its own and hands it to the devices
// registered with it (FRW_SsdpPacketListener). It never answers itself.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/text/TMV_List.h"
#include "upnp/http/FRW_HttpServerSocketTask.h"
#include "upnp/ssdp/FRW_DatagramStreams.h"

// What a listen task hands every datagram to: the device hosts.
class FRW_SsdpPacketListener {
 public:
  virtual ~FRW_SsdpPacketListener() = default;
  // One received datagram, read as a request; the context holds the
  // socket's bound address and the datagram's sender. Called on the listen
  // task's thread while it holds its listener lock. The result only says
  // why a datagram was dropped; nobody acts on it.
  virtual TMV_Result OnSsdpPacket(TMV_HttpRequest& request,
                                  const TMV_HttpRequestContext& context) = 0;
};

// The connection loop of the HTTP server tasks, with stay-alive set, over
// a datagram stream: it never ends on its own, and no failure of one
// datagram touches the next.
//
// Threads: constructed on the controller's thread; the loop and the
// datagram stream on the task's own thread; AddListener and RemoveListener
// from any thread (the devices' Start and Stop); DoAbort from the stopping
// thread.
class FRW_SsdpListenTask : public FRW_HttpServerSocketTask {
 public:
  // Takes ownership of the socket, bound to its SSDP address (the
  // any-address of its family on port 1900), and gives it a receive
  // buffer of FRW_SSDP_RECEIVE_BUFFER: forced past the system's cap where
  // the process may, else as large as the cap lets it be.
  explicit FRW_SsdpListenTask(TMV_UdpSocket* socket);
  // The listeners are not owned: they have removed themselves by then.
  ~FRW_SsdpListenTask() override;

  // Cancels the socket: a blocked receive ends at once.
  void DoAbort() override;
  // Hands the request to every listener in order, under the listener lock
  // (their results ignored), and asks for no answer: TMV_ERROR_TERMINATED.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override TMV_EXCLUDES(m_listenerLock);
  // The task's datagram stream over the socket, made at the first call
  // (FRW_SSDP_MAX_DATAGRAM bytes per datagram); every call hands out the
  // same one. The socket's failure when it has no stream.
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override;
  // None: an SSDP socket answers nothing. TMV_ERROR_NOT_SUPPORTED.
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override;
  // The socket's bound address and the last datagram's sender;
  // TMV_FAILURE before the datagram stream exists.
  TMV_Result GetInfo(TMV_SocketInfo& info) override;
  // Reads one whole datagram (ParseDatagram): its bytes are never joined
  // with another's, its end ends the head, and no body is read. The
  // context gets the datagram's addresses. A datagram that does not parse
  // is TMV_ERROR_INVALID_FORMAT, which the loop drops without pausing;
  // receive failures as they came.
  TMV_Result Read(const TMV_BufferedInputStreamReference& stream, TMV_HttpRequest*& request,
                  TMV_HttpRequestContext* context) override;

  // Registers a listener at the end of the list; always 0.
  TMV_Result AddListener(FRW_SsdpPacketListener* listener) TMV_EXCLUDES(m_listenerLock);
  // Removes the first entry of the listener; TMV_ERROR_NO_SUCH_ITEM when it
  // is not registered. Once it returns, no call of the listener is running
  // or will run.
  TMV_Result RemoveListener(FRW_SsdpPacketListener* listener) TMV_EXCLUDES(m_listenerLock);

  // Reads one datagram's bytes as a request: the request line and headers,
  // where the end of the bytes ends the head (a missing empty line is not
  // waited for). Nothing but blanks (spaces, tabs, CR, LF, NUL) may follow
  // the head's empty line: a datagram carrying a body or a second message
  // is refused. The request has no entity. TMV_ERROR_INVALID_FORMAT for
  // bytes that are no request; the request is new and the caller's, null
  // on failure.
  static TMV_Result ParseDatagram(const uint8_t* data, uint32_t size,
                                  const TMV_SocketAddress& localAddress, TMV_HttpRequest*& request);

 private:
  // The same object as the base's socket, seen as a UDP socket.
  TMV_UdpSocket* const m_udpSocket;
  // Made at the first GetInputStream, on the task's thread, and used only
  // there.
  FRW_InputDatagramStreamReference m_datagramStream;
  // A dispatch holds it while the listeners run, so a listener removed has
  // no call left running; listeners must take no lock their Start or Stop
  // holds while waiting for this one. Under it a device host takes its
  // pending-answers lock and starts an answer task in its task manager.
  TMV_Mutex m_listenerLock;
  TMV_List<FRW_SsdpPacketListener*> m_listeners TMV_GUARDED_BY(m_listenerLock);  // not owned
};
