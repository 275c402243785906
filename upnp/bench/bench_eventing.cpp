// GENA eventing with the system's own times: from a state variable set by
// the application to the last of 31 subscribers' NOTIFYs received on
// loopback (the event task's 100 ms pass included), with every subscriber
// answering and with one that never reads; and the LastChange rebuild that
// every member change pays. Aims: latency p50 <= 120 ms and p99 <= 200 ms;
// 20,000 LastChange rebuilds of 20 members per second.
// Run inside scripts/in-test-netns: receivers listen on 127.0.0.1 only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/EventingModel.h"

namespace {

using Clock = std::chrono::steady_clock;

bool InTestNamespace() {
  const char* flag = std::getenv("QUORBEL_TEST_NETNS");
  return flag != nullptr && std::string(flag) == "1";
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// 31 subscriptions of one ConnectionManager service, each called back at a
// receiver of its own as 31 control points would be; with silent set, the
// last of them at a peer that accepts and never reads.
void BM_SetToLastOf31Notifies(benchmark::State& state) {
  if (!InTestNamespace()) {
    state.SkipWithError("run inside scripts/in-test-netns");
    return;
  }
  const bool silent = state.range(0) != 0;
  const int answering = silent ? 30 : 31;
  std::vector<std::unique_ptr<quorbel_test::EventReceiver>> receivers;
  for (int i = 0; i < answering; ++i) {
    receivers.emplace_back(new quorbel_test::EventReceiver("127.0.0.1"));
    if (!receivers.back()->IsListening()) {
      state.SkipWithError("cannot listen on 127.0.0.1");
      return;
    }
  }
  quorbel_test::ScriptedHttpPeer deaf(
      [](quorbel_test::PeerConnection& connection) { connection.WaitForClose(60000); });
  TMV_Reference<FRW_TaskManager> manager(new FRW_TaskManager());
  std::unique_ptr<FRW_Service> service = quorbel_test::NewConnectionManagerEvents();
  bool subscribed = true;
  for (int i = 0; i < 31 && subscribed; ++i) {
    const std::string url = i < answering
                                ? receivers[static_cast<size_t>(i)]->Url()
                                : "http://127.0.0.1:" + std::to_string(deaf.GetPort()) + "/silent";
    const std::string callback = "<" + url + ">";
    TMV_HttpResponse response(200, "OK");
    const TMV_HttpRequestContext context =
        quorbel_test::ContextOf("127.0.0.1", ("127.0.0." + std::to_string(i + 1)).c_str());
    subscribed = TMV_Succeeded(service->ProcessNewSubscription(manager, context, callback.c_str(),
                                                               1800, response)) &&
                 TMV_Succeeded(service->ReleaseInitialEvent(
                     response.GetHeaders().GetHeaderValue("SID")->GetChars()));
  }
  // Everyone has had the initial event.
  const auto allHave = [&](size_t count) {
    for (const auto& receiver : receivers) {
      if (!receiver->WaitForCount(count)) return false;
    }
    return true;
  };
  if (!subscribed || !allHave(1)) {
    state.SkipWithError("subscriptions failed");
  } else {
    std::vector<double> latencies;
    int value = 0;
    for (auto _ : state) {
      // A change comes at any point of the pass interval, not just after
      // the pass that delivered the last one.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 100));
      const Clock::time_point start = Clock::now();
      ++value;
      if (TMV_Failed(
              service->SetStateVariable("CurrentConnectionIDs", std::to_string(value).c_str())) ||
          !allHave(static_cast<size_t>(value) + 1)) {
        state.SkipWithError("events did not arrive");
        break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      state.SetIterationTime(seconds);
      latencies.push_back(seconds * 1000);
    }
    state.counters["p50_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
  }
  // The tasks end before the service they work for.
  (void)manager->StopAllTasks();
  service.reset();
}
BENCHMARK(BM_SetToLastOf31Notifies)
    ->ArgName("silent")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A RenderingControl-like service with 20 LastChange members, rebuilt from
// all of them as a new subscription and a burst of changes do.
void BM_UpdateLastChangeOf20Members(benchmark::State& state) {
  std::vector<quorbel_test::EventedVariableSpec> specs;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("Member" + std::to_string(i));
  for (const std::string& name : names) {
    specs.push_back({name.c_str(), "string", false, "0:00:00.000 & <value>", false});
  }
  specs.push_back({"LastChange", "string", true, "", false});
  std::unique_ptr<FRW_Service> service =
      quorbel_test::NewEventedService("urn:schemas-upnp-org:service:RenderingControl:1",
                                      "RenderingControl", quorbel_test::kRcsNamespace, specs);
  for (const std::string& name : names) {
    (void)service->FindStateVariable(name.c_str())->SetExtraAttribute("Channel", "Master");
  }
  TMV_List<FRW_StateVariable*> members;
  for (FRW_StateVariable* variable : service->GetStateVariables()) {
    if (variable->IsSendingEvents(true)) (void)members.Add(variable);
  }
  TMV_MutexLocker lock(service->GetLock());
  for (auto _ : state) {
    if (TMV_Failed(service->UpdateLastChange(members))) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
  state.counters["rebuilds/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateLastChangeOf20Members);

}  // namespace

int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    using quorbel_bench::Fixed;
    for (int silent = 0; silent < 2; ++silent) {
      const std::string run = "BM_SetToLastOf31Notifies/silent:" + std::to_string(silent) +
                              "/iterations:100/manual_time";
      double p50 = runs.Counter(run, "p50_ms");
      double p99 = runs.Counter(run, "p99_ms");
      quorbel_bench::SummaryLine(
          silent != 0 ? "Set to last of 31 NOTIFYs, one silent" : "Set to last of 31 NOTIFYs",
          "p50 " + Fixed(p50, 1) + " ms, p99 " + Fixed(p99, 1) + " ms",
          "p50 <= 120 ms, p99 <= 200 ms", p50 <= 120 && p99 <= 200);
    }
    double rebuilds = runs.Counter("BM_UpdateLastChangeOf20Members", "rebuilds/s");
    quorbel_bench::SummaryLine("LastChange rebuild, 20 members", Fixed(rebuilds, 0) + "/s",
                               ">= 20,000/s", rebuilds >= 20000);
  });
}
