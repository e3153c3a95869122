// The system's side of the store benchmarks (see store_baseline.cpp for the
// baseline of each mode). The data root is $FWCAPI_HOME.
//
//   store_ours add FILE    every certificate of FILE into "MY" with one
//                          AddEncodedCertificates call (one transaction)
//   store_ours count       GetIECertCount
//   store_ours list        GetIECertCount, then GetIECertSubject 1..N
//   store_ours empty       the listing of a store that may be empty (the
//                          footprint every listing has before its first
//                          certificate)
//
// Each run prints "ms=<time of the work> rss_kb=<peak RSS>" (reading FILE is
// not timed).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "engine/capi_engine.h"
#include "platform/cert/cert_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using Der = std::vector<uint8_t>;

using fw::bench::ReadCorpus;

int64_t Add(const char* corpus) {
  std::vector<Der> certs = ReadCorpus(corpus);
  auto t0 = Clock::now();
  fw::plat::CertStoreHandle my = fw::plat::CertStoreHandle::OpenSystemStore("MY");
  std::vector<std::span<const uint8_t>> spans(certs.begin(), certs.end());
  if (!my.AddEncodedCertificates(spans, fw::plat::kCertStoreAddReplaceExistingInheritProperties)) {
    std::fprintf(stderr, "add failed\n");
    return -1;
  }
  my.Close();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

int64_t List(bool fields, bool mayBeEmpty = false) {
  // The control exists before the page asks (its construction probes the
  // providers and the host, nothing of the store): the time is the
  // operations', the database's opening included.
  fw::CapiEngine engine;
  auto t0 = Clock::now();
  int32_t n = engine.GetIECertCount();
  size_t total = 0;
  if (fields) {
    for (int32_t i = 1; i <= n; ++i) total += engine.GetIECertSubject(i).size();
  }
  if (!mayBeEmpty && (n <= 0 || (fields && total == 0))) {
    std::fprintf(stderr, "empty listing\n");
    return -1;
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_ours add FILE | count | list | empty\n");
    return 2;
  }
  std::string mode = argv[1];
  int64_t us = -1;
  if (mode == "add" && argc == 3) {
    us = Add(argv[2]);
  } else if (mode == "count" || mode == "list") {
    us = List(mode == "list");
  } else if (mode == "empty") {
    us = List(true, true);
  } else {
    return 2;
  }
  if (us < 0) return 1;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("ms=%.3f rss_kb=%ld\n", static_cast<double>(us) / 1000.0, ru.ru_maxrss);
  return 0;
}
