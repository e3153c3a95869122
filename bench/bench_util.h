// Pieces the benchmark programs share: the reporter that keeps each
// benchmark's median, and the registration they all use.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fw::bench {

// MedianReporter prints the usual console table and keeps, per benchmark
// name, the median of its repetitions: the real time per iteration in
// `times`, and bytes per second in `rates` for benchmarks that count bytes.
// One slow repetition (another load on the machine) does not move a median.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      times[name] = run.GetAdjustedRealTime();
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // median time per call
  std::map<std::string, double> rates;  // median bytes per second
};

// RegisterRepeated registers `fn` as `name`, timed in microseconds over five
// repetitions of which only the aggregates are reported.
template <class Fn>
benchmark::internal::Benchmark* RegisterRepeated(const std::string& name, Fn&& fn) {
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

// RegisterAgainstOpenssl registers a pair the ratio tables compare: `ours`
// as "ours/<name>" and `theirs` as "openssl/<name>".
template <class Fn>
void RegisterAgainstOpenssl(const std::string& name, Fn ours, Fn theirs) {
  RegisterRepeated("ours/" + name, std::move(ours));
  RegisterRepeated("openssl/" + name, std::move(theirs));
}

// RunAll reads the command line's benchmark options and runs every
// registered benchmark, reporting to `reporter`.
inline void RunAll(int* argc, char** argv, MedianReporter* reporter) {
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(reporter);
}

}  // namespace fw::bench
