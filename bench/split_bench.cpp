// Growth of the one-pass splitters: a registry path and a filter text of
// 64 KiB and of 1 MiB. The cost per byte must stay flat (the 1 MiB case
// within 20 times the 64 KiB one), where splitting by searching again from
// each separator grew with the square of the length.
#include <benchmark/benchmark.h>

#include <string>

#include "cert/cert_filter.h"
#include "platform/core/codepage.h"

namespace {

std::string Repeated(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_RegistryPathSplit(benchmark::State& state) {
  // 許 ends in 0x5C: every segment makes the splitter step over a trail byte.
  const std::string path = Repeated("k\xB3\x5C\\", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fw::plat::MbSplit(path, '\\'));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RegistryPathSplit)->Arg(64 << 10)->Arg(1 << 20);

void BM_FilterItemsSplit(benchmark::State& state) {
  const std::string subject = Repeated("CN=a,", static_cast<size_t>(state.range(0)));
  std::vector<std::string> items;
  for (auto _ : state) {
    fw::SplitItems(&items, subject);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FilterItemsSplit)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
