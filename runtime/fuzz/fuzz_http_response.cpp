// Feeds arbitrary bytes to the response reader, as any server the client
// talks to (an event subscriber's callback, a proxy) can: the head parser
// with an emit round trip, then the client's response reader with its body
// stream read to the end. Nothing may crash, read out of bounds, hang or
// hold memory without bound; a body never yields more bytes than arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/fuzz/FuzzSupport.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"

using quorbel_fuzz::SameHeaders;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ParseAndRoundTrip(const uint8_t* data, size_t size) {
  TMV_InputStreamReference source(new TMV_MemoryStream(data, static_cast<uint32_t>(size)));
  TMV_BufferedInputStream buffered(source);
  TMV_HttpResponse* response = reinterpret_cast<TMV_HttpResponse*>(1);
  TMV_Result result = TMV_HttpResponse::Parse(buffered, response);
  if (TMV_Failed(result)) {
    Check(response == nullptr);
    return;
  }
  TMV_String head;
  Check(response->AppendHead(head) == TMV_SUCCESS);
  TMV_InputStreamReference emitted(new TMV_MemoryStream(head.GetChars(), head.GetLength()));
  TMV_BufferedInputStream again(emitted);
  TMV_HttpResponse* reparsed = nullptr;
  result = TMV_HttpResponse::Parse(again, reparsed);
  // Joined folded lines may pass the line bound the original just met.
  if (result != TMV_ERROR_INVALID_FORMAT) {
    Check(result == TMV_SUCCESS);
    Check(reparsed->GetStatusCode() == response->GetStatusCode());
    Check(reparsed->GetReasonPhrase() == response->GetReasonPhrase());
    Check(reparsed->GetProtocol() == response->GetProtocol());
    Check(SameHeaders(reparsed->GetHeaders(), response->GetHeaders()));
    delete reparsed;
  }
  delete response;
}

void ReadWithBody(const uint8_t* data, size_t size, bool expectBody) {
  TMV_InputStreamReference source(new TMV_MemoryStream(data, static_cast<uint32_t>(size)));
  TMV_HttpResponse* response = nullptr;
  TMV_HttpClient::Connection* connection = nullptr;
  TMV_Result result = TMV_HttpClient::ReadResponse(source, true, expectBody, response, connection);
  if (TMV_Failed(result)) {
    Check(response == nullptr);
    return;
  }
  TMV_HttpEntity* entity = response->GetEntity();
  TMV_InputStreamReference body;
  if (entity != nullptr && TMV_Succeeded(entity->GetInputStream(body))) {
    char buffer[512];
    uint64_t total = 0;
    uint32_t got = 0;
    while (TMV_Succeeded(body->Read(buffer, sizeof buffer, &got))) {
      Check(got > 0 && got <= sizeof buffer);
      total += got;
      Check(total <= size);
    }
  }
  delete response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1000000) return 0;
  ParseAndRoundTrip(data + 1, size - 1);
  ReadWithBody(data + 1, size - 1, (data[0] & 1) != 0);
  return 0;
}
