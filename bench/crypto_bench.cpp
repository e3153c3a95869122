// Throughput of the system's own primitives next to OpenSSL's on the same
// 1 MiB inputs, in one binary. After Google Benchmark's own report, a table
// gives each pair's ratio ours / OpenSSL and the goal it must reach.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "crypto/codec.h"
#include "crypto/cpu_features.h"
#include "crypto/des_cipher.h"
#include "crypto/digest.h"

namespace {

// Every benchmark reads shared inputs that are built once, on first use, and are the same for both
// sides of a pair. The main function lists the pairs and wraps each side so that it sets the
// portable switch and reports its byte count. It then registers them under ours/ and openssl/
// names and runs them. The reporter files the median rates under those names, and the closing
// table looks them up to form the ratios.
constexpr size_t kInputSize = size_t{1} << 20;

// The fixed seed gives the same bytes on every run, so results from separate runs compare like
// with like. Each byte is the low eight bits of one 64-bit generator output.
const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kInputSize);
    std::mt19937_64 rng(1);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

// Our encoder makes the text that both decoders read. The 1048576 bytes form 349526 groups of
// three, the last one padded, which gives 1398104 characters.
const std::string& Base64Text() {
  static const std::string text = [] {
    fw::ByteBuffer out;
    fw::crypto::Base64Encode(out, Input().data(), static_cast<int32_t>(Input().size()));
    return std::string(out.view());
  }();
  return text;
}

// The small inputs of a typical call: 64 bytes and their 88 characters.
const std::vector<uint8_t>& SmallInput() {
  static const std::vector<uint8_t> data(Input().begin(), Input().begin() + 64);
  return data;
}
const std::string& SmallBase64Text() {
  static const std::string text = [] {
    fw::ByteBuffer out;
    fw::crypto::Base64Encode(out, SmallInput().data(), static_cast<int32_t>(SmallInput().size()));
    return std::string(out.view());
  }();
  return text;
}

// One 24-byte key serves both triple-DES sides: three 8-byte DES keys, the length that
// EVP_des_ede3_cbc reads.
const uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                          0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

template <typename Digest>
void OurDigest(benchmark::State& state) {
  Digest d;
  for (auto _ : state) {
    d.Compute(Input().data(), static_cast<uint32_t>(Input().size()));
    benchmark::DoNotOptimize(d.output().data());
  }
}

// EVP_MAX_MD_SIZE leaves room for whichever digest the caller passes in md.
void OpenSslDigest(benchmark::State& state, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(Input().data(), Input().size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
}

void OurTdea(benchmark::State& state) {
  fw::crypto::DesCipher cipher;
  cipher.SetAlgorithm(fw::crypto::kCalg3Des);
  cipher.SetKey(kKey, 24);
  for (auto _ : state) {
    cipher.Encrypt(Input().data(), static_cast<int32_t>(Input().size()));
    benchmark::DoNotOptimize(cipher.output().data());
  }
}

void OpenSslTdea(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The input is a whole number of 8-byte blocks, so padding adds one full block: 1048576 bytes
  // in, 1048584 out.
  std::vector<uint8_t> out(Input().size() + 8);
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    // A finished context must be initialised again before it can encrypt, and this also restarts
    // the CBC chain from the IV in every iteration.
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, kKey, fw::crypto::kDesCipherIv);
    EVP_EncryptUpdate(ctx, out.data(), &n1, Input().data(), static_cast<int>(Input().size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
}

void OurBase64Encode(benchmark::State& state) {
  fw::ByteBuffer out;
  for (auto _ : state) {
    fw::crypto::Base64Encode(out, Input().data(), static_cast<int32_t>(Input().size()));
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslBase64Encode(benchmark::State& state) {
  // EVP_EncodeBlock writes a terminating NUL after the text, hence the extra byte.
  std::vector<uint8_t> out(Base64Text().size() + 1);
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), Input().data(), static_cast<int>(Input().size()));
    benchmark::DoNotOptimize(out.data());
  }
}

void OurBase64Decode(benchmark::State& state) {
  fw::ByteBuffer out;
  for (auto _ : state) {
    fw::crypto::Base64Decode(out, Base64Text());
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslBase64Decode(benchmark::State& state) {
  // EVP_DecodeBlock writes three bytes for every four characters and does not drop those that
  // padding stands for. Here 1398104 characters give 1048578 bytes, two more than the input, so
  // the buffer needs the slack.
  std::vector<uint8_t> out(Input().size() + 3);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(Base64Text().data()),
                    static_cast<int>(Base64Text().size()));
    benchmark::DoNotOptimize(out.data());
  }
}

// At 64 bytes the fixed cost of a call weighs far more than it does over 1 MiB, so this pair shows
// call overhead as much as encoding speed.
void OurSmallBase64Encode(benchmark::State& state) {
  fw::ByteBuffer out;
  for (auto _ : state) {
    fw::crypto::Base64Encode(out, SmallInput().data(), static_cast<int32_t>(SmallInput().size()));
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslSmallBase64Encode(benchmark::State& state) {
  std::vector<uint8_t> out(SmallBase64Text().size() + 1);
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), SmallInput().data(), static_cast<int>(SmallInput().size()));
    benchmark::DoNotOptimize(out.data());
  }
}

void OurSmallBase64Decode(benchmark::State& state) {
  fw::ByteBuffer out;
  for (auto _ : state) {
    fw::crypto::Base64Decode(out, SmallBase64Text());
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslSmallBase64Decode(benchmark::State& state) {
  // The 88 characters decode to 66 bytes including two for the padding, which fit in the 67
  // allocated.
  std::vector<uint8_t> out(SmallInput().size() + 3);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(SmallBase64Text().data()),
                    static_cast<int>(SmallBase64Text().size()));
    benchmark::DoNotOptimize(out.data());
  }
}

struct Pair {
  // More than a label: main picks the byte count by looking for "64 B" and a leading "Base64
  // decode" in it, and finds the results by it. Renaming a row can change its reported rate, and
  // names must stay unique.
  std::string name;
  double goal;  // minimum ratio ours / OpenSSL
  std::function<void(benchmark::State&)> ours, theirs;
  bool portable = false;  // run ours with the portable path forced
};

}  // namespace

int main(int argc, char** argv) {
  using fw::crypto::internal::SetPortableForTesting;
  // A goal of 0.0 means that the row is only measured: the table prints "-" and never marks it.
  std::vector<Pair> pairs = {
      {"MD5", 0.9, OurDigest<fw::crypto::Md5Digest>, [](auto& s) { OpenSslDigest(s, EVP_md5()); }},
      {"SHA-1", 0.9, OurDigest<fw::crypto::Sha1Digest>,
       [](auto& s) { OpenSslDigest(s, EVP_sha1()); }},
      {"SHA-256", 0.9, OurDigest<fw::crypto::Sha256Digest>,
       [](auto& s) { OpenSslDigest(s, EVP_sha256()); }},
      {"SHA-512", 0.9, OurDigest<fw::crypto::Sha512Digest>,
       [](auto& s) { OpenSslDigest(s, EVP_sha512()); }},
      {"3DES-CBC encrypt", 1.0, OurTdea, OpenSslTdea},
      {"Base64 encode", 1.0, OurBase64Encode, OpenSslBase64Encode},
      {"Base64 decode", 1.0, OurBase64Decode, OpenSslBase64Decode},
      {"Base64 encode 64 B", 1.0, OurSmallBase64Encode, OpenSslSmallBase64Encode},
      {"Base64 decode 64 B", 1.0, OurSmallBase64Decode, OpenSslSmallBase64Decode},
      {"SHA-1 portable", 0.0, OurDigest<fw::crypto::Sha1Digest>,
       [](auto& s) { OpenSslDigest(s, EVP_sha1()); }, true},
      {"SHA-256 portable", 0.0, OurDigest<fw::crypto::Sha256Digest>,
       [](auto& s) { OpenSslDigest(s, EVP_sha256()); }, true},
      {"SHA-512 portable", 0.0, OurDigest<fw::crypto::Sha512Digest>,
       [](auto& s) { OpenSslDigest(s, EVP_sha512()); }, true},
  };
  for (const auto& p : pairs) {
    const bool small = p.name.find("64 B") != std::string::npos;
    const bool decode = p.name.rfind("Base64 decode", 0) == 0;
    // Decoding is counted in characters read and encoding in raw bytes, so the 64 B rows count 88
    // and 64. Both sides of a pair share the count, so it does not affect the ratio. Taking the
    // sizes here also builds the shared inputs before any timing starts.
    const auto bytes =
        static_cast<int64_t>(small ? (decode ? SmallBase64Text().size() : SmallInput().size())
                                   : (decode ? Base64Text().size() : Input().size()));
    // The returned lambda holds copies because it runs long after this loop iteration has ended.
    auto wrap = [bytes](std::function<void(benchmark::State&)> fn, bool portable) {
      return [fn, bytes, portable](benchmark::State& s) {
        SetPortableForTesting(portable);
        fn(s);
        // The switch outlives the call, so it is cleared here to keep later benchmarks off the
        // portable path.
        SetPortableForTesting(false);
        // The library derives bytes_per_second from this total, and MedianReporter fills its rates
        // from that counter. Without it the table would have no rows.
        s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * bytes);
      };
    };
    fw::bench::RegisterAgainstOpenssl(p.name, wrap(p.ours, p.portable), wrap(p.theirs, false));
  }
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);

  std::printf("\n%-20s %12s %12s %8s %6s\n", "primitive (1 MiB)", "ours MB/s", "OpenSSL MB/s",
              "ratio", "goal");
  for (const auto& p : pairs) {
    const auto ours = reporter.rates.find("ours/" + p.name);
    const auto theirs = reporter.rates.find("openssl/" + p.name);
    // A side that did not run, for example because of a benchmark filter on the command line, has
    // no rate, so its pair is left out.
    if (ours == reporter.rates.end() || theirs == reporter.rates.end()) continue;
    const double ratio = ours->second / theirs->second;
    // The ratio is compared unrounded: 0.896 against a goal of 0.9 prints as 0.90 and is still
    // marked. Missing a goal changes only this text, not the exit status.
    std::printf("%-20s %12.1f %12.1f %8.2f %6s%s\n", p.name.c_str(), ours->second / 1e6,
                theirs->second / 1e6, ratio,
                p.goal > 0 ? (std::to_string(p.goal).substr(0, 3) + "x").c_str() : "-",
                p.goal > 0 && ratio < p.goal ? "  BELOW GOAL" : "");
  }
  benchmark::Shutdown();
  return 0;
}
