#include "upnp/ssdp/FRW_SsdpListenTask.h"

#include <memory>

#include "runtime/streams/TMV_MemoryStream.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"

namespace {

// Ends the head of a datagram that lacks its empty line; after a head that
// has one it is only trailing blanks.
constexpr char kHeadEnd[] = "\r\n\r\n";

bool IsBlank(uint8_t byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\0';
}

}  // namespace

FRW_SsdpListenTask::FRW_SsdpListenTask(TMV_UdpSocket* socket)
    : FRW_HttpServerSocketTask(socket, true), m_udpSocket(socket), m_listenerLock(false) {
  if (m_udpSocket == nullptr) return;
  // Past the system's cap where the process may; otherwise as far as the
  // cap lets it. A socket that keeps a smaller buffer still listens.
  if (TMV_Failed(m_udpSocket->ForceReceiveBufferSize(FRW_SSDP_RECEIVE_BUFFER))) {
    (void)m_udpSocket->SetReceiveBufferSize(FRW_SSDP_RECEIVE_BUFFER);
  }
}

FRW_SsdpListenTask::~FRW_SsdpListenTask() {
  // The list holds pointers only; the stream goes before the base deletes
  // the socket it reads.
  m_listeners.Clear();
  m_datagramStream.Release();
}

void FRW_SsdpListenTask::DoAbort() { FRW_HttpServerSocketTask::DoAbort(); }

TMV_Result FRW_SsdpListenTask::SetupResponse(TMV_HttpRequest& request,
                                             const TMV_HttpRequestContext& context,
                                             TMV_HttpResponse& response) {
  (void)response;
  TMV_MutexLocker lock(m_listenerLock);
  for (FRW_SsdpPacketListener* listener : m_listeners) {
    // A listener's result only says why it dropped the datagram.
    (void)listener->OnSsdpPacket(request, context);
  }
  return TMV_ERROR_TERMINATED;
}

TMV_Result FRW_SsdpListenTask::GetInputStream(TMV_InputStreamReference& stream) {
  stream.Release();
  if (m_datagramStream.IsNull()) {
    if (m_udpSocket == nullptr) return TMV_ERROR_INVALID_STATE;
    // Only asked to learn that the socket is open and can be read.
    TMV_InputStreamReference socketStream;
    const TMV_Result result = m_udpSocket->GetInputStream(socketStream);
    if (TMV_Failed(result)) return result;
    m_datagramStream = new FRW_InputDatagramStream(m_udpSocket, FRW_SSDP_MAX_DATAGRAM);
  }
  stream = TMV_InputStreamReference(m_datagramStream);
  return TMV_SUCCESS;
}

TMV_Result FRW_SsdpListenTask::GetOutputStream(TMV_OutputStreamReference& stream) {
  stream.Release();
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result FRW_SsdpListenTask::GetInfo(TMV_SocketInfo& info) {
  info = TMV_SocketInfo();
  if (m_datagramStream.IsNull()) return TMV_FAILURE;
  return m_datagramStream->GetInfo(info);
}

TMV_Result FRW_SsdpListenTask::Read(const TMV_BufferedInputStreamReference& stream,
                                    TMV_HttpRequest*& request, TMV_HttpRequestContext* context) {
  request = nullptr;
  if (stream.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  // One read of the buffered stream gives what it holds or one read of the
  // datagram stream: bytes of one datagram only, never of two. What the
  // datagram still holds beyond that comes straight from the datagram
  // stream, which then has nothing left to join to the next datagram.
  uint8_t bytes[FRW_SSDP_MAX_DATAGRAM];
  uint32_t size = 0;
  TMV_Result result = stream->Read(bytes, sizeof(bytes), &size);
  if (TMV_Failed(result)) return result;
  while (!m_datagramStream.IsNull() && m_datagramStream->GetPendingBytes() != 0 &&
         size < sizeof(bytes)) {
    uint32_t got = 0;
    result = m_datagramStream->Read(bytes + size, sizeof(bytes) - size, &got);
    if (TMV_Failed(result)) return result;
    size += got;
  }

  TMV_SocketInfo info;
  // Before the first datagram there are no addresses; the request is still
  // read, its URL then names no local host.
  if (TMV_Failed(GetInfo(info))) info = TMV_SocketInfo();
  if (context != nullptr) {
    context->SetLocalAddress(info.localAddress);
    context->SetRemoteAddress(info.remoteAddress);
  }
  return ParseDatagram(bytes, size, info.localAddress, request);
}

TMV_Result FRW_SsdpListenTask::AddListener(FRW_SsdpPacketListener* listener) {
  if (listener == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker lock(m_listenerLock);
  return m_listeners.Add(listener);
}

TMV_Result FRW_SsdpListenTask::RemoveListener(FRW_SsdpPacketListener* listener) {
  TMV_MutexLocker lock(m_listenerLock);
  return m_listeners.Remove(listener);
}

TMV_Result FRW_SsdpListenTask::ParseDatagram(const uint8_t* data, uint32_t size,
                                             const TMV_SocketAddress& localAddress,
                                             TMV_HttpRequest*& request) {
  request = nullptr;
  if (data == nullptr && size != 0) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_Reference<TMV_MemoryStream> bytes(new TMV_MemoryStream(size + sizeof(kHeadEnd)));
  TMV_Result result = bytes->Write(data, size);
  if (TMV_Succeeded(result)) result = bytes->Write(kHeadEnd, sizeof(kHeadEnd) - 1);
  if (TMV_Failed(result)) return result;

  TMV_BufferedInputStream in{TMV_InputStreamReference(bytes)};
  TMV_HttpRequest* parsed = nullptr;
  result = TMV_HttpRequest::Parse(in, &localAddress, parsed);
  std::unique_ptr<TMV_HttpRequest> owned(parsed);
  if (TMV_Failed(result) || owned == nullptr) return TMV_ERROR_INVALID_FORMAT;

  // SSDP messages have no body; bytes past the head are a body or another
  // message, and the datagram is not one SSDP message.
  uint8_t rest[256];
  while (true) {
    uint32_t got = 0;
    result = in.Read(rest, sizeof(rest), &got);
    if (result == TMV_ERROR_END_OF_STREAM) break;
    if (TMV_Failed(result)) return result;
    for (uint32_t i = 0; i < got; ++i) {
      if (!IsBlank(rest[i])) return TMV_ERROR_INVALID_FORMAT;
    }
  }
  request = owned.release();
  return TMV_SUCCESS;
}
