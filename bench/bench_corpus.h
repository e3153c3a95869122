// The corpus reader the store pair shares (store_baseline writes the file,
// both programs read it). Apart from bench_util.h so that neither program
// needs the benchmark library.
#pragma once

#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

namespace fw::bench {

// ReadCorpus reads a corpus file of records, each a 32-bit length in host
// order followed by that many bytes (a short last record is cut short).
inline std::vector<std::vector<uint8_t>> ReadCorpus(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<uint8_t>> out;
  uint32_t n = 0;
  while (in.read(reinterpret_cast<char*>(&n), 4)) {
    std::vector<uint8_t> d(n);
    in.read(reinterpret_cast<char*>(d.data()), n);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace fw::bench
