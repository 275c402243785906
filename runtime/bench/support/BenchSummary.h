// The headline figures of every benchmark program, gathered for the one
// table `make bench` (scripts/run-benchmarks) ends with. Each figure is a
// line appended to the file QUORBEL_BENCH_SUMMARY names (nothing is written
// when it is unset): the program, the figure, its value and, when it has an
// aim, the aim and "met" or "not met", separated by tabs.
// scripts/bench/wrk-load writes the same lines. Header-only.
#pragma once

#include <benchmark/benchmark.h>
#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorbel_bench {

// The value with that many digits after the point; "n/a" when the figure
// is missing (its benchmark was filtered out or failed).
inline std::string Fixed(double value, int digits) {
  if (std::isnan(value)) return "n/a";
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(digits);
  text << value;
  return text.str();
}

// A field never holds the separators of the line format.
inline std::string SummaryField(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Whether a figure holds a number that was never measured (Fixed writes
// "n/a" for it): a missing figure meets no aim and misses none.
inline bool Missing(const std::string& value) { return value.find("n/a") != std::string::npos; }

// Appends one figure; an aim, when given, is judged by the caller.
inline void SummaryLine(const std::string& figure, const std::string& value,
                        const std::string& aim = std::string(), bool met = true) {
  const char* path = std::getenv("QUORBEL_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  std::fprintf(file, "%s\t%s\t%s\t%s\t%s\n", program_invocation_short_name,
               SummaryField(figure).c_str(), SummaryField(value).c_str(), SummaryField(aim).c_str(),
               aim.empty() ? "" : (Missing(value) ? "n/a" : (met ? "met" : "not met")));
  std::fclose(file);
}

// The default display reporter, keeping every finished run so that main can
// write the headline lines once all benchmarks ran.
class SummaryReporter : public benchmark::BenchmarkReporter {
 public:
  SummaryReporter() : m_display(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        m_runs[run.benchmark_name()] = run;
      }
    }
    m_display->ReportRuns(runs);
  }
  void Finalize() override { m_display->Finalize(); }

  // A counter of the run named as printed (e.g. "BM_ParseTree/1"); NaN
  // when that run is missing. Rates are per second.
  double Counter(const std::string& run, const std::string& counter) const {
    auto found = m_runs.find(run);
    if (found == m_runs.end()) return NAN;
    auto value = found->second.counters.find(counter);
    return value == found->second.counters.end() ? NAN : static_cast<double>(value->second);
  }
  // Wall-clock nanoseconds per iteration; NaN when the run is missing.
  double Nanoseconds(const std::string& run) const {
    auto found = m_runs.find(run);
    if (found == m_runs.end() || found->second.iterations == 0) return NAN;
    return found->second.real_accumulated_time * 1e9 /
           static_cast<double>(found->second.iterations);
  }

 private:
  benchmark::BenchmarkReporter* m_display;
  std::map<std::string, Run> m_runs;
};

// "N/s, p50 a us, p99 b us" of a round-trip run: its items per second and
// its p50_us and p99_us counters.
inline std::string RoundTripFigure(const SummaryReporter& runs, const std::string& run) {
  return Fixed(runs.Counter(run, "items_per_second"), 0) + "/s, p50 " +
         Fixed(runs.Counter(run, "p50_us"), 1) + " us, p99 " +
         Fixed(runs.Counter(run, "p99_us"), 1) + " us";
}

// In place of BENCHMARK_MAIN(): runs the benchmarks, then hands their
// figures to summarize, which writes the headline lines.
inline int RunWithSummary(int argc, char** argv,
                          const std::function<void(const SummaryReporter&)>& summarize) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  summarize(reporter);
  return 0;
}

}  // namespace quorbel_bench
