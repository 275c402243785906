#include "upnp/ssdp/FRW_SsdpSearchTask.h"

#include <memory>

#include "runtime/http/TMV_HttpClient.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_System.h"
#include "upnp/ssdp/FRW_DatagramStreams.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"

namespace {

constexpr int32_t kResolveTimeoutMs = 30000;
constexpr int32_t kWriteTimeoutMs = 10000;
// After a failed read other than a time-out, so a socket failing at once
// does not spin.
constexpr int32_t kReadRetryPauseMs = 150;
// Room for one search request written whole.
constexpr uint32_t kRequestBufferSize = 4096;
// Searches go out twice: a datagram may be lost.
constexpr int kSearchCopies = 2;

int32_t ToMilliseconds(TMV_TimeStamp interval) {
  const int64_t milliseconds = interval.ToMilliseconds();
  if (milliseconds <= 0) return 0;
  return milliseconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(milliseconds);
}

}  // namespace

FRW_SsdpSearchTask::FRW_SsdpSearchTask(TMV_UdpSocket* socket, TMV_HttpRequest* request,
                                       FRW_SsdpSearchResponseListener* listener,
                                       TMV_TimeStamp frequency)
    : m_listener(listener),
      m_request(request),
      m_frequency(frequency == TMV_TimeStamp() ? TMV_TimeStamp::FromSeconds(30) : frequency),
      m_repeat(frequency >= TMV_TimeStamp::FromSeconds(1)),
      m_socket(socket) {
  if (m_socket != nullptr) {
    // Time-outs are stored, never refused.
    (void)m_socket->SetReadTimeout(ToMilliseconds(m_frequency));
    (void)m_socket->SetWriteTimeout(kWriteTimeoutMs);
  }
}

FRW_SsdpSearchTask::~FRW_SsdpSearchTask() {
  delete m_request;
  if (m_socket != nullptr) {
    // Cancelling fails only for a socket already closed.
    (void)m_socket->Cancel(true);
    delete m_socket;
  }
}

void FRW_SsdpSearchTask::DoAbort() {
  // Cancelling fails only for a socket already closed, which blocks nobody.
  if (m_socket != nullptr) (void)m_socket->Cancel(true);
}

void FRW_SsdpSearchTask::DoRun() {
  if (m_socket == nullptr || m_request == nullptr) return;
  do {
    if (IsAborting(0)) return;
    TMV_TimeStamp sentAt;
    // A search that could not go out still waits its cycle, so a failing
    // network is not hammered.
    (void)SendSearch();
    (void)TMV_System::GetMonotonicTimeStamp(sentAt);
    ReadResponses(sentAt);
  } while (m_repeat && !IsAborting(0));
}

TMV_Result FRW_SsdpSearchTask::SendSearch() {
  TMV_IpAddress address;
  TMV_Result result =
      address.ResolveName(m_request->GetUrl().GetHost().GetChars(), kResolveTimeoutMs);
  if (TMV_Failed(result)) return result;
  if (address.IsIpv6()) address.SetScopeId(m_request->GetUrl().GetScopeId());
  const TMV_SocketAddress destination(address, m_request->GetUrl().GetPort());
  FRW_OutputDatagramStream out(m_socket, kRequestBufferSize, &destination);
  for (int copy = 0; copy < kSearchCopies; ++copy) {
    // Kept alive: a datagram has no connection to close, so no
    // "Connection" header is added. The flush at its end sends the copy.
    result = TMV_HttpClient::WriteRequest(out, *m_request, true, false);
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

void FRW_SsdpSearchTask::ReadResponses(TMV_TimeStamp sentAt) {
  FRW_InputDatagramStream in(m_socket, FRW_SSDP_MAX_DATAGRAM);
  uint8_t bytes[FRW_SSDP_MAX_DATAGRAM];
  while (!IsAborting(0)) {
    TMV_TimeStamp now;
    if (TMV_Failed(TMV_System::GetMonotonicTimeStamp(now))) return;
    const int32_t leftMs = ToMilliseconds(m_frequency - (now - sentAt));
    if (leftMs == 0) return;
    // Stored, never refused.
    (void)m_socket->SetReadTimeout(leftMs);
    uint32_t size = 0;
    // A read as large as a datagram takes one whole datagram.
    const TMV_Result result = in.Read(bytes, sizeof(bytes), &size);
    if (TMV_Failed(result)) {
      if (result != TMV_ERROR_TIMEOUT && IsAborting(kReadRetryPauseMs)) return;
      continue;
    }
    TMV_Reference<TMV_MemoryStream> datagram(new TMV_MemoryStream(bytes, size));
    TMV_BufferedInputStream reader{TMV_InputStreamReference(datagram)};
    TMV_HttpResponse* parsed = nullptr;
    // An answer that does not parse is dropped.
    if (TMV_Failed(TMV_HttpResponse::Parse(reader, parsed))) continue;
    const std::unique_ptr<TMV_HttpResponse> response(parsed);
    TMV_SocketInfo info;
    (void)in.GetInfo(info);  // always 0
    const TMV_HttpRequestContext context(&info.localAddress, &info.remoteAddress);
    // The listener's result says nothing the task acts on.
    (void)ProcessResponse(*m_request, *response, context);
  }
}

TMV_Result FRW_SsdpSearchTask::ProcessResponse(const TMV_HttpRequest& request,
                                               const TMV_HttpResponse& response,
                                               const TMV_HttpRequestContext& context) {
  if (m_listener == nullptr) return TMV_ERROR_INVALID_STATE;
  return m_listener->ProcessSsdpSearchResponse(request, response, context);
}
