// SOAP control on one core: a captured request body read into an action
// (parse, envelope checks, arguments validated and set), a response of
// eight out-arguments written, and both together as a device answers one
// GetPositionInfo. The counter "envelopes/s" counts documents read or
// written; the aim is 150,000 per second for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/streams/TMV_StringOutputStream.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/tests/support/SoapModel.h"

namespace {

using quorbel_test::ServiceModel;

// BM_ReadRequest picks an entry by its range 0 or 1 and the summary reads both, so the two entries
// must stay in this order. Entry 0 is also the request that BM_ReadAndAnswer answers.
const char* const kRequests[] = {"gupnp-GetPositionInfo-request.http",
                                 "node-SetAVTransportURI-request.http"};

TMV_String ReadBody(const char* name) {
  // The capture is read as raw bytes, so its CRLF line ends reach HttpBody unchanged.
  std::ifstream file(std::string(QUORBEL_TESTDATA_DIR) + "/wire/soap/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const std::string body = quorbel_test::HttpBody(bytes.str());
  // A capture whose body comes out empty aborts the run rather than letting it time the parsing of
  // nothing.
  if (body.empty()) {
    fprintf(stderr, "bench_soap: no body in %s\n", name);
    abort();
  }
  // The body is built once, before any timing, so file reading and HTTP splitting never count
  // toward the rate.
  return TMV_String(body.c_str());
}

void Check(TMV_Result result, const char* what) {
  // Any failure ends the process, so no rate is ever reported for rounds that did not do their
  // work.
  if (result != TMV_SUCCESS) {
    fprintf(stderr, "bench_soap: %s failed: %s\n", what, TMV_ResultName(result));
    abort();
  }
}

// The AVTransport service with the values a playing renderer reports.
ServiceModel* NewPlayingAvTransport() {
  ServiceModel* model = quorbel_test::NewAvTransport();
  const char* const values[][2] = {
      {"CurrentTrack", "1"},
      {"CurrentTrackDuration", "0:04:14.000"},
      {"CurrentTrackMetaData",
       "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"0\" "
       "parentID=\"-1\" restricted=\"false\"><dc:title>Wire &amp; capture</dc:title>"
       "</item></DIDL-Lite>"},
      {"CurrentTrackURI", "http://10.77.0.2:8000/test.mp3"},
      {"RelativeTimePosition", "0:01:05.000"},
      {"AbsoluteTimePosition", "0:01:05.000"},
      {"RelativeCounterPosition", "2147483647"},
      {"AbsoluteCounterPosition", "2147483647"},
  };
  // Each value goes through the variable's own validation, labelled with the variable's name; a
  // refused value aborts before any benchmark runs.
  for (const auto& value : values) Check(model->Variable(value[0])->SetValue(value[1]), value[0]);
  return model;
}

void SetEnvelopeRate(benchmark::State& state) {
  // kIsRate divides the iteration count by the elapsed time, so one iteration counts as one
  // envelope.
  state.counters["envelopes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadRequest(benchmark::State& state) {
  const char* name = kRequests[state.range(0)];
  state.SetLabel(name);
  const TMV_String body = ReadBody(name);
  // The model is built once and shared, while each round makes and frees a fresh action, so
  // creating and destroying the action falls inside the timed loop.
  const std::unique_ptr<ServiceModel> model(quorbel_test::NewAvTransport());
  for (auto _ : state) {
    std::unique_ptr<FRW_Action> action;
    Check(quorbel_test::ReadSoapRequest(body, *model, action), "reading the request");
    // Passing the action's address here keeps the parse from being treated as unused work.
    benchmark::DoNotOptimize(action.get());
  }
  SetEnvelopeRate(state);
}
BENCHMARK(BM_ReadRequest)->DenseRange(0, 1);

void BM_WriteResponse(benchmark::State& state) {
  const std::unique_ptr<ServiceModel> model(NewPlayingAvTransport());
  // The action and its eight out-arguments are set up once, so only the building and writing of
  // the response is timed.
  FRW_Action action(model->Action("GetPositionInfo"));
  Check(action.SetArgumentValue("InstanceID", "0"), "InstanceID");
  Check(action.SetArgumentsOutFromStateVariables(), "out-arguments");
  TMV_String text;
  for (auto _ : state) {
    // Clearing the string keeps its storage but empties it, so each round writes one document
    // instead of appending to the last one.
    text.Clear();
    TMV_StringOutputStream out(text);
    Check(action.FormatSoapResponse(out), "writing the response");
    benchmark::DoNotOptimize(text.GetChars());
  }
  state.SetLabel("GetPositionInfo, 8 out-arguments");
  SetEnvelopeRate(state);
}
BENCHMARK(BM_WriteResponse);

// What the device does for one GetPositionInfo: read the request, answer
// from the state variables, write the response. Two envelopes per round.
void BM_ReadAndAnswer(benchmark::State& state) {
  const TMV_String body = ReadBody(kRequests[0]);
  const std::unique_ptr<ServiceModel> model(NewPlayingAvTransport());
  TMV_String text;
  for (auto _ : state) {
    std::unique_ptr<FRW_Action> action;
    Check(quorbel_test::ReadSoapRequest(body, *model, action), "reading the request");
    // Besides checking the in-arguments, this clears any recorded error, so FormatSoapResponse
    // writes a response and never a fault.
    Check(action->VerifyArguments(true), "in-arguments");
    Check(action->SetArgumentsOutFromStateVariables(), "out-arguments");
    text.Clear();
    TMV_StringOutputStream out(text);
    Check(action->FormatSoapResponse(out), "writing the response");
    benchmark::DoNotOptimize(text.GetChars());
  }
  state.SetLabel("GetPositionInfo request and response");
  // Each round reads one envelope and writes one. For example, 70,000 rounds a second reports
  // 140,000 envelopes/s and 70,000 actions/s.
  state.counters["envelopes/s"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["actions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAndAnswer);

}  // namespace

int main(int argc, char** argv) {
  // The summary passes only when both read rates and the write rate each reach 150,000; the
  // combined round is reported but not judged.
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    const double reads[] = {runs.Counter("BM_ReadRequest/0", "envelopes/s"),
                            runs.Counter("BM_ReadRequest/1", "envelopes/s")};
    const double write = runs.Counter("BM_WriteResponse", "envelopes/s");
    quorbel_bench::SummaryLine(
        "SOAP read (2 captured requests) / write",
        Fixed(reads[0], 0) + " / " + Fixed(reads[1], 0) + " / " + Fixed(write, 0) + " envelopes/s",
        ">= 150,000/s each", reads[0] >= 150000 && reads[1] >= 150000 && write >= 150000);
  });
}
