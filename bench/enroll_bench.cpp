// Enrolment costs, each next to what dominates it:
//  - the weak-key screen (private-blob export and six checks) next to the
//    generation of the RSA-2048 key it screens (goal: at most 1%);
//  - CreatePKCS10 with 2048 bits (key, screen, request, record) next to
//    "openssl req -new -newkey rsa:2048 -nodes" (goal: at most 1.2x its time;
//    the tool's run includes starting the process, as a page's call includes
//    the engine's frame).
// Key generation time varies a lot from key to key (prime search), so the
// medians of several repetitions are compared.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench_util.h"
#include "engine/capi_engine.h"
#include "enroll/weak_key.h"
#include "platform/crypt/crypt_key.h"

namespace {

using namespace fw;
namespace crypt = plat::crypt;

constexpr uint32_t k2048Exportable = 2048u << 16 | crypt::kCryptExportable;

plat::ProvHandle VerifyContext() {
  plat::ProvHandle prov;
  plat::CryptAcquireContext(prov.out(), nullptr, "Microsoft Enhanced Cryptographic Provider v1.0",
                            crypt::kProvRsaFull, crypt::kCryptVerifyContext);
  return prov;
}

void KeyGeneration2048(benchmark::State& state) {
  plat::ProvHandle prov = VerifyContext();
  for (auto _ : state) {
    plat::KeyHandle key;
    if (!plat::CryptGenKey(prov.get(), crypt::kAtKeyExchange, k2048Exportable, key.out())) {
      state.SkipWithError("CryptGenKey failed");
    }
  }
}

void WeakKeyScreen2048(benchmark::State& state) {
  plat::ProvHandle prov = VerifyContext();
  plat::KeyHandle key;
  plat::CryptGenKey(prov.get(), crypt::kAtKeyExchange, k2048Exportable, key.out());
  uint32_t capi = 0;
  for (auto _ : state) {
    if (enroll::IsWeakRsaKey(capi, key.get())) state.SkipWithError("the screen rejected the key");
  }
}

void CreatePkcs10_2048(benchmark::State& state) {
  CapiEngine engine;
  for (auto _ : state) {
    plat::Bstr csr = engine.CreatePKCS10(plat::Bstr::FromWide(u"A123456789"), 2048, 0);
    if (csr.empty()) state.SkipWithError("CreatePKCS10 failed");
  }
}

void OpenSslReq2048(benchmark::State& state) {
  for (auto _ : state) {
    if (std::system("openssl req -new -newkey rsa:2048 -nodes -subj /CN=A123456789 "
                    "-keyout /dev/null -out /dev/null 2>/dev/null") != 0) {
      state.SkipWithError("openssl req failed");
    }
  }
}

struct Pair {
  const char* part;   // the cheaper side
  const char* whole;  // what it is measured against
  double goal;        // maximum ratio part / whole
};

}  // namespace

int main(int argc, char** argv) {
  // A data root of its own, so that the containers and records go nowhere
  // near the user's.
  char root[] = "/tmp/fw-enroll-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("FWCAPI_HOME", root, 1);

  fw::bench::RegisterRepeated("KeyGeneration2048", KeyGeneration2048)->Iterations(10);
  fw::bench::RegisterRepeated("WeakKeyScreen2048", WeakKeyScreen2048);
  fw::bench::RegisterRepeated("CreatePKCS10_2048", CreatePkcs10_2048)->Iterations(10);
  fw::bench::RegisterRepeated("OpenSslReq2048", OpenSslReq2048)->Iterations(10);
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);

  const Pair pairs[] = {
      {"WeakKeyScreen2048", "KeyGeneration2048", 0.01},
      {"CreatePKCS10_2048", "OpenSslReq2048", 1.2},
  };
  std::printf("\n%-20s %-20s %10s %6s\n", "measured", "against", "ratio", "goal");
  for (const Pair& p : pairs) {
    const auto part = reporter.times.find(p.part);
    const auto whole = reporter.times.find(p.whole);
    if (part == reporter.times.end() || whole == reporter.times.end()) continue;
    const double ratio = part->second / whole->second;  // both in microseconds
    std::printf("%-20s %-20s %10.4f %6.2f%s\n", p.part, p.whole, ratio, p.goal,
                ratio > p.goal ? "  ABOVE GOAL" : "");
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
