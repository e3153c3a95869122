// hashfile_main FILE [FLAGS]: runs the HashFile operation on FILE (flags 3,
// SHA-256, by default) and prints the digest, the throughput and the peak
// resident memory, for bench/hashfile.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto_ops/hash_op.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [FLAGS]\n", argv[0]);
    return 2;
  }
  const int32_t flags = argc > 2 ? static_cast<int32_t>(std::strtol(argv[2], nullptr, 0)) : 3;
  const auto start = std::chrono::steady_clock::now();
  int32_t err = 0;
  const std::string digest =
      fw::crypto::HashFileOp(err, argv[1], flags, [](std::string&) { return 5070; });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err != 0) {
    std::fprintf(stderr, "HashFile failed: %d\n", err);
    return 1;
  }
  std::error_code ec;
  const double bytes = static_cast<double>(std::filesystem::file_size(argv[1], ec));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\n", digest.c_str());
  std::printf("seconds %.3f throughput_mb_s %.1f peak_rss_kib %ld\n", seconds,
              bytes / seconds / 1e6, usage.ru_maxrss);
  return 0;
}
