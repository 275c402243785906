// Arbitrary bytes as one connection through the device's connection loop:
// every request read is answered by a handler that checks what it is given
// (a request that carries a body has all of it, at most 2 MiB, in memory
// and framed by its known length; GET and HEAD carry none), and every
// answer goes to a sink. Nothing may crash, hang or hold memory without
// bound. The first byte chooses how many bytes each read hands out and
// whether the loop runs with stay-alive, as the SSDP listen task does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/fuzz/FuzzSupport.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/tests/support/TestStreams.h"
#include "upnp/http/FRW_HttpServerFraming.h"
#include "upnp/http/FRW_HttpServerSocketTask.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

class FuzzConnectionTask : public FRW_HttpServerSocketTask {
 public:
  FuzzConnectionTask(const uint8_t* data, size_t size, uint32_t piece, bool stayAlive)
      : FRW_HttpServerSocketTask(nullptr, stayAlive),
        m_input(new quorbel_fuzz::PieceStream(data, size, piece)),
        m_output(new quorbel_test::TestOutputStream()) {}

  // Never sleeps; the stay-alive loop ends once the bytes are used up.
  bool IsAborting(int32_t) override {
    if (!IsStayAlive()) return false;
    uint64_t left = 0;
    Require(TMV_Succeeded(m_input->GetAvailable(left)));
    return left == 0;
  }
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override {
    stream = m_input;
    return TMV_SUCCESS;
  }
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override {
    stream = m_output;
    return TMV_SUCCESS;
  }
  TMV_Result GetInfo(TMV_SocketInfo& info) override {
    info.localAddress = TMV_SocketAddress(TMV_IpAddress(10, 77, 0, 1), 49494);
    info.remoteAddress = TMV_SocketAddress(TMV_IpAddress(10, 77, 0, 2), 50000);
    return TMV_SUCCESS;
  }

  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext&,
                           TMV_HttpResponse& response) override {
    const TMV_String& method = request.GetMethod();
    const TMV_HttpEntity* entity = request.GetEntity();
    if (method == "GET" || method == "HEAD") Require(entity == nullptr);
    TMV_String body;
    if (entity != nullptr) {
      // The whole body, framed by its known length, within the limit (a
      // chunked one may be empty).
      Require(entity->IsContentLengthKnown());
      Require(entity->GetContentLength() <= FRW_HTTP_MAX_REQUEST_BODY);
      Require(TMV_Succeeded(FRW_HttpTools::GetBodyText(request, body)));
      Require(body.GetLength() == entity->GetContentLength());
    }
    // The path's last letter picks the answer, so that every kind is met.
    const TMV_String& path = request.GetUrl().GetPath();
    const char last = path.IsEmpty() ? '/' : path.GetChars()[path.GetLength() - 1];
    TMV_HttpEntity* out = response.GetEntity();
    switch (last % 6) {
      case 0:
        return TMV_ERROR_TERMINATED;
      case 1:
        return TMV_ERROR_NO_SUCH_ITEM;
      case 2:
        return out->SetTransferEncoding("chunked") == TMV_SUCCESS ? out->SetInputStream(body)
                                                                  : TMV_FAILURE;
      case 3:
        // A body of undeclared length: the connection ends with it.
        return out->SetInputStream(TMV_InputStreamReference(
            new quorbel_test::TestInputStream(std::string(body.GetChars(), body.GetLength()))));
      default:
        return out->SetInputStream(body);
    }
  }

 private:
  TMV_Reference<quorbel_fuzz::PieceStream> m_input;
  TMV_Reference<quorbel_test::TestOutputStream> m_output;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t piece = data[0] % 32 + 1;
  if ((data[0] & 0x80) != 0) piece = 65536;
  const bool stayAlive = (data[0] & 0x40) != 0;
  FuzzConnectionTask task(data + 1, size - 1, piece, stayAlive);
  task.DoRun();
  return 0;
}
