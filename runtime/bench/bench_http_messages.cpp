// Parsing and emitting of typical message heads: a GENA NOTIFY request and
// a description response as the renderer sends and receives them.
#include <benchmark/benchmark.h>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_NullOutputStream.h"

namespace {

// Each head ends with an empty line, so a parser stops exactly at the end of the bytes given;
// `sizeof kRequestHead - 1` drops the terminating NUL from every stream and byte count below.
const char kRequestHead[] =
    "NOTIFY /ServiceProxy2 HTTP/1.1\r\n"
    "Content-Type: text/xml; charset=\"utf-8\"\r\n"
    "Content-Length: 400\r\n"
    "Connection: close\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Host: 10.77.0.2:39166\r\n"
    "NT: upnp:event\r\n"
    "NTS: upnp:propchange\r\n"
    "SID: uuid:5f2a1c3e-7b4d-4e8f-9a10-00000000c001\r\n"
    "SEQ: 12\r\n"
    "\r\n";

const char kResponseHead[] =
    "HTTP/1.1 200 OK\r\n"
    "Date: Mon, 14 Dec 2026 10:24:22 GMT\r\n"
    "Server: Linux/6.1 UPnP/1.0 GUPnP/1.6.3\r\n"
    "Content-Type: text/xml; charset=\"utf-8\"\r\n"
    "Content-Length: 4812\r\n"
    "Accept-Ranges: bytes\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Language: en\r\n"
    "\r\n";

// Each iteration builds a fresh memory stream and buffered reader around the head, so their setup
// is timed together with the parse. The local address is built once, outside the timed loop.
void BM_ParseRequest(benchmark::State& state) {
  TMV_SocketAddress local(TMV_IpAddress(10, 77, 0, 1), 49494);
  for (auto _ : state) {
    TMV_InputStreamReference source(new TMV_MemoryStream(kRequestHead, sizeof kRequestHead - 1));
    TMV_BufferedInputStream buffered(source);
    TMV_HttpRequest* request = nullptr;
    // A failed parse marks the run skipped but the loop goes on; because request starts as
    // nullptr, the delete is a no-op whenever Parse left it unset.
    if (TMV_Failed(TMV_HttpRequest::Parse(buffered, &local, request))) state.SkipWithError("parse");
    delete request;
  }
  // Bytes processed are the head's length without the NUL per iteration, so 1000 iterations report
  // 1000 times that length.
  state.SetBytesProcessed(state.iterations() * (sizeof kRequestHead - 1));
}
BENCHMARK(BM_ParseRequest);

// Mirrors BM_ParseRequest, except that the response parse takes no local address.
void BM_ParseResponse(benchmark::State& state) {
  for (auto _ : state) {
    TMV_InputStreamReference source(new TMV_MemoryStream(kResponseHead, sizeof kResponseHead - 1));
    TMV_BufferedInputStream buffered(source);
    TMV_HttpResponse* response = nullptr;
    if (TMV_Failed(TMV_HttpResponse::Parse(buffered, response))) state.SkipWithError("parse");
    delete response;
  }
  state.SetBytesProcessed(state.iterations() * (sizeof kResponseHead - 1));
}
BENCHMARK(BM_ParseResponse);

// Parses once before the timed loop and then emits the same request on every iteration, so only
// Emit is measured. Unlike BM_ParseRequest, no local address is passed here.
void BM_EmitRequest(benchmark::State& state) {
  TMV_InputStreamReference source(new TMV_MemoryStream(kRequestHead, sizeof kRequestHead - 1));
  TMV_BufferedInputStream buffered(source);
  TMV_HttpRequest* request = nullptr;
  if (TMV_Failed(TMV_HttpRequest::Parse(buffered, nullptr, request))) {
    state.SkipWithError("parse");
    // Leaving before the loop means Emit is never called on a request that did not parse.
    return;
  }
  TMV_NullOutputStream out;
  for (auto _ : state) {
    if (TMV_Failed(request->Emit(out))) state.SkipWithError("emit");
  }
  // Counts the parsed head's length per iteration, not the number of bytes Emit wrote into out.
  state.SetBytesProcessed(state.iterations() * (sizeof kRequestHead - 1));
  delete request;
}
BENCHMARK(BM_EmitRequest);

// Mirrors BM_EmitRequest for the response head: one parse outside the loop, then Emit timed alone.
void BM_EmitResponse(benchmark::State& state) {
  TMV_InputStreamReference source(new TMV_MemoryStream(kResponseHead, sizeof kResponseHead - 1));
  TMV_BufferedInputStream buffered(source);
  TMV_HttpResponse* response = nullptr;
  if (TMV_Failed(TMV_HttpResponse::Parse(buffered, response))) {
    state.SkipWithError("parse");
    return;
  }
  TMV_NullOutputStream out;
  for (auto _ : state) {
    if (TMV_Failed(response->Emit(out))) state.SkipWithError("emit");
  }
  state.SetBytesProcessed(state.iterations() * (sizeof kResponseHead - 1));
  delete response;
}
BENCHMARK(BM_EmitResponse);

}  // namespace

// The lambda runs only after every benchmark has finished, turning per-iteration wall-clock
// nanoseconds into two summary lines; a run that was filtered out or failed shows as "n/a".
int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    // Zero digits rounds to whole nanoseconds, so 1234.6 ns is written as "1235".
    quorbel_bench::SummaryLine("HTTP head parse: NOTIFY request / response",
                               Fixed(runs.Nanoseconds("BM_ParseRequest"), 0) + " / " +
                                   Fixed(runs.Nanoseconds("BM_ParseResponse"), 0) + " ns");
    quorbel_bench::SummaryLine("HTTP head emit: NOTIFY request / response",
                               Fixed(runs.Nanoseconds("BM_EmitRequest"), 0) + " / " +
                                   Fixed(runs.Nanoseconds("BM_EmitResponse"), 0) + " ns");
  });
}
