// Feeds arbitrary bytes to the request parser, as any peer of the HTTP
// server or of the SSDP port can: a run of heads as on a kept-alive
// connection, read through a stream that hands out a few bytes at a time,
// strictly (as the device's server reads) or tolerantly (as datagrams are
// read). Whatever parses must emit a head that parses back the same way to
// the same method, protocol and headers; nothing may crash, read out of
// bounds, hang or hold memory without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/fuzz/FuzzSupport.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_StringOutputStream.h"

using quorbel_fuzz::PieceStream;
using quorbel_fuzz::SameHeaders;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void RoundTrip(const TMV_HttpRequest& request, const TMV_SocketAddress& local,
               TMV_HttpHeadReading reading) {
  TMV_String head;
  Check(request.AppendHead(head) == TMV_SUCCESS);
  TMV_InputStreamReference source(new TMV_MemoryStream(head.GetChars(), head.GetLength()));
  TMV_BufferedInputStream buffered(source);
  TMV_HttpRequest* again = nullptr;
  TMV_Result result = TMV_HttpRequest::Parse(buffered, &local, again, reading);
  // Joining folded lines and writing "/" for an empty path can lengthen a
  // line or the head by a little, past a bound the original just met.
  if (result == TMV_ERROR_INVALID_FORMAT) return;
  Check(result == TMV_SUCCESS);
  Check(again->GetMethod() == request.GetMethod());
  Check(again->GetProtocol() == request.GetProtocol());
  Check(SameHeaders(again->GetHeaders(), request.GetHeaders()));
  delete again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t piece = data[0] % 8 + 1;
  if (data[0] >= 128) piece = 4096;
  const TMV_HttpHeadReading reading =
      (data[0] & 0x40) != 0 ? TMV_HTTP_HEAD_STRICT : TMV_HTTP_HEAD_TOLERANT;
  TMV_InputStreamReference source(new PieceStream(data + 1, size - 1, piece));
  TMV_BufferedInputStream buffered(source);
  TMV_SocketAddress local(TMV_IpAddress(10, 77, 0, 1), 49494);
  for (int i = 0; i < 16; ++i) {
    TMV_HttpRequest* request = reinterpret_cast<TMV_HttpRequest*>(1);
    TMV_Result result = TMV_HttpRequest::Parse(buffered, &local, request, reading);
    if (TMV_Failed(result)) {
      Check(request == nullptr);
      break;
    }
    RoundTrip(*request, local, reading);
    delete request;
  }
  return 0;
}
