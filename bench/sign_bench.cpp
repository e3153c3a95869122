// SignPkcs7 of a 1 KiB text (SHA-1, the signer certificate) next to what a
// plain program does in process with OpenSSL: CMS_sign with the key and
// certificate loaded once from the same PFX file, DER out. Both the store
// signer (goal: at least 0.95 of its rate) and the PFX signer (goal: at
// least 0.9) are measured against it, and a raw RSA-2048 sign of the same
// digest shows what the signature alone costs. The table at the end gives
// the ratio OpenSSL time / ours (higher is better). Beside them,
// SignPkcs7Batch of 100 such texts with the store signer against 100 single
// SignPkcs7 calls without their dialogs, the plain way to sign as many
// (goal: at most 1.1x their time; a table of its own, batch / singles).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "sign/pkcs7_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fw::plat::Bstr;

struct Env {
  std::string dir;
  std::string text;  // 1 KiB of ASCII
  fw::CapiEngine storeSigner;
  fw::CapiEngine pfxSigner;
  EVP_PKEY* key = nullptr;
};

Bstr W(const std::string& s) { return Bstr::FromWide(fw::plat::Utf8ToWide(s)); }

int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

Env& E() {
  static Env* env = [] {
    auto* e = new Env;
    char tmpl[] = "/tmp/fw-sign-bench-XXXXXX";
    e->dir = mkdtemp(tmpl);
    setenv("FWCAPI_HOME", (e->dir + "/home").c_str(), 1);
    setenv("FWCAPI_DIALOGS", "none", 1);
    const std::string d = e->dir;
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -subj /CN=Bench-CA -days 30");
    Run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/ee.key -out " + d +
        "/ee.csr -subj /CN=Bench-Signer");
    std::ofstream(d + "/ext") << "keyUsage=digitalSignature,nonRepudiation\n";
    Run("openssl x509 -req -in " + d + "/ee.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -set_serial 7 -days 30 -extfile " + d + "/ext -out " + d + "/ee.pem");
    Run("openssl pkcs12 -export -in " + d + "/ee.pem -inkey " + d + "/ee.key -out " + d +
        "/signer.pfx -passout pass:bench");
    e->text.assign(1024, 'x');
    if (e->storeSigner.ImportPfxToIE(W(d), W("signer.pfx"), W("bench"), 0, 0) != 0 ||
        e->storeSigner.SelectSigner(W(""), 0x102, 0) != 0 ||
        e->pfxSigner.SelectSignerEx(W(""), W(d), W("signer.pfx"), W("bench"), W(""), 0x200, 0) !=
            0) {
      std::fprintf(stderr, "cannot set up the signers\n");
      std::exit(1);
    }
    FILE* f = std::fopen((d + "/ee.key").c_str(), "r");
    e->key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return e;
  }();
  return *env;
}

void SignPkcs7Store(benchmark::State& state) {
  const Bstr text = W(E().text);
  for (auto _ : state) {
    Bstr out = E().storeSigner.SignPkcs7(Bstr::FromWide(text.view()), 0);
    if (out.empty()) state.SkipWithError("SignPkcs7 failed");
  }
}

// The same digest SignPkcs7 signs (SHA-1 of the UTF-16LE text), signed by
// OpenSSL with the same RSA-2048 key, nothing else.
void RawRsaSign(benchmark::State& state) {
  Bytes data;
  for (char c : E().text) {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(0);
  }
  const Bytes digest = fw::sign::Digest(fw::sign::DigestKind::kSha1, data);
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(E().key, nullptr);
    size_t len = 256;
    unsigned char sig[512];
    if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1 ||
        EVP_PKEY_sign(ctx, sig, &len, digest.data(), digest.size()) != 1) {
      state.SkipWithError("EVP_PKEY_sign failed");
    }
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}

void SignPkcs7Pfx(benchmark::State& state) {
  const Bstr text = W(E().text);
  for (auto _ : state) {
    Bstr out = E().pfxSigner.SignPkcs7(Bstr::FromWide(text.view()), 0);
    if (out.empty()) state.SkipWithError("SignPkcs7 failed");
  }
}

// CMS signing with a key and certificate that stay loaded: what a program
// that signs many texts with one signer does.
struct KeptSigner {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

const KeptSigner& Kept() {
  static const KeptSigner kept = [] {
    KeptSigner k;
    std::ifstream in(E().dir + "/signer.pfx", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), {});
    const unsigned char* p = file.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(file.size()));
    if (p12 == nullptr || PKCS12_parse(p12, "bench", &k.key, &k.cert, nullptr) != 1) {
      std::fprintf(stderr, "PKCS12_parse failed\n");
      std::exit(1);
    }
    PKCS12_free(p12);
    return k;
  }();
  return kept;
}

void OpensslCmsSignKeptKey(benchmark::State& state) {
  const KeptSigner& k = Kept();
  for (auto _ : state) {
    BIO* data = BIO_new_mem_buf(E().text.data(), static_cast<int>(E().text.size()));
    CMS_ContentInfo* cms =
        CMS_sign(nullptr, nullptr, nullptr, data, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP);
    CMS_add1_signer(cms, k.cert, k.key, EVP_sha1(), CMS_BINARY | CMS_NOATTR);
    CMS_final(cms, data, nullptr, CMS_BINARY);
    unsigned char* der = nullptr;
    if (i2d_CMS_ContentInfo(cms, &der) <= 0) state.SkipWithError("CMS_sign failed");
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
  }
}

constexpr size_t kBatchSize = 100;

void SignPkcs7Batch100(benchmark::State& state) {
  const Bstr text = W(E().text);
  for (auto _ : state) {
    fw::BatchTexts batch;
    batch.count = kBatchSize;
    for (size_t i = 0; i < kBatchSize; ++i) batch.texts.push_back(Bstr::FromWide(text.view()));
    std::vector<Bstr> out = E().storeSigner.SignPkcs7Batch(std::move(batch), 0);
    if (out.size() != kBatchSize) state.SkipWithError("SignPkcs7Batch failed");
  }
}

void SignPkcs7Singles100(benchmark::State& state) {
  const Bstr text = W(E().text);
  for (auto _ : state) {
    for (size_t i = 0; i < kBatchSize; ++i) {
      Bstr out = E().storeSigner.SignPkcs7(Bstr::FromWide(text.view()), 0);
      if (out.empty()) state.SkipWithError("SignPkcs7 failed");
    }
  }
}

struct Pair {
  const char* name;
  double goal;  // at least this ratio OpenSSL time / ours (0: no goal)
  void (*ours)(benchmark::State&);
  void (*theirs)(benchmark::State&);
};

}  // namespace

int main(int argc, char** argv) {
  const Pair pairs[] = {
      {"SignPkcs7 store 1 KiB", 0.95, SignPkcs7Store, OpensslCmsSignKeptKey},
      {"SignPkcs7 PFX 1 KiB", 0.9, SignPkcs7Pfx, OpensslCmsSignKeptKey},
      {"SignPkcs7 store vs raw RSA", 0, SignPkcs7Store, RawRsaSign},
  };
  E();
  for (const Pair& p : pairs) {
    fw::bench::RegisterAgainstOpenssl(p.name, p.ours, p.theirs);
  }
  const char* kBatchName = "SignPkcs7Batch 100 store";
  constexpr double kBatchGoal = 1.1;
  fw::bench::RegisterRepeated(std::string("batch/") + kBatchName, SignPkcs7Batch100);
  fw::bench::RegisterRepeated(std::string("singles/") + kBatchName, SignPkcs7Singles100);
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);

  std::printf("\n%-28s %12s %12s %8s %6s\n", "operation", "ours us", "OpenSSL us", "ratio", "goal");
  for (const Pair& p : pairs) {
    const auto ours = reporter.times.find(std::string("ours/") + p.name);
    const auto theirs = reporter.times.find(std::string("openssl/") + p.name);
    if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
    const double ratio = theirs->second / ours->second;
    std::printf("%-28s %12.1f %12.1f %8.2f %6s%s\n", p.name, ours->second, theirs->second, ratio,
                p.goal > 0 ? (std::to_string(p.goal).substr(0, 4) + "x").c_str() : "-",
                p.goal > 0 && ratio < p.goal ? "  BELOW GOAL" : "");
  }
  const auto batch = reporter.times.find(std::string("batch/") + kBatchName);
  const auto singles = reporter.times.find(std::string("singles/") + kBatchName);
  if (batch != reporter.times.end() && singles != reporter.times.end()) {
    const double ratio = batch->second / singles->second;
    std::printf("\n%-24s %12s %12s %8s %6s\n", "operation", "batch us", "singles us", "time x",
                "goal");
    std::printf("%-24s %12.1f %12.1f %8.2f %5.1fx%s\n", kBatchName, batch->second, singles->second,
                ratio, kBatchGoal, ratio > kBatchGoal ? "  ABOVE GOAL" : "");
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(E().dir);
  return 0;
}
