// The encryption operations next to OpenSSL on the same work, in one
// binary: SymEncrypt of 1 MiB with three-key triple DES against OpenSSL's
// des-ede3-cbc over the same bytes, and CertDecryptPkcs7 with a key in the
// personal store against OpenSSL's CMS decryption with the same key. The
// ratio table at the end gives ours / OpenSSL as throughput (higher is
// better) and its goal.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error_pair.h"
#include "bench_util.h"
#include "crypto/codec.h"
#include "crypto/des_cipher.h"
#include "crypto_ops/capi_symmetric_cipher.h"
#include "crypto_ops/envelope_op.h"
#include "crypto_ops/sym_op.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/crypt_envelope.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/storage.h"
#include "support/self_signed_recipient.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMiB = size_t{1} << 20;
const char* const kKeyHex = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
const uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                          0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

// 1 MiB of plain text as SymEncrypt takes it: 512 Ki UTF-16 code units.
const std::u16string& Text() {
  static const std::u16string t = [] {
    std::u16string s(kMiB / 2, u'a');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(0x4E00 + i % 0x5000);
    return s;
  }();
  return t;
}

void SymEncrypt1MiB(benchmark::State& state) {
  for (auto _ : state) {
    fw::ErrorPair err;
    std::string b64 = fw::crypto::SymEncryptText(err, Text(), kKeyHex, 0, 0, [] { return true; });
    if (err.errorCode != 0) state.SkipWithError("SymEncrypt failed");
    benchmark::DoNotOptimize(b64.data());
  }
}

void CipherOnly1MiB(benchmark::State& state) {
  fw::crypto::CapiSymmetricCipher c;
  c.SetAlgorithm(fw::crypto::kCalg3Des);
  c.SetKey(kKey, 24);
  for (auto _ : state) {
    if (!c.Encrypt(Text().data(), static_cast<int32_t>(kMiB))) state.SkipWithError("failed");
    benchmark::DoNotOptimize(c.output().data());
  }
}

void OpenSslTdea1MiB(benchmark::State& state) {
  Bytes out(kMiB + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0, f = 0;
    EVP_EncryptInit_ex2(ctx, EVP_des_ede3_cbc(), kKey, fw::crypto::kSymCipherIv, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(Text().data()),
                      static_cast<int>(kMiB));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
}

// One RSA-2048 recipient in the personal store of a temporary data root,
// and a triple-DES message of 1 KiB to it.
struct Envelope {
  std::string root;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Bytes der;
  std::string b64;

  Envelope() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "fw-bench-envelope-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    setenv("FWCAPI_HOME", root.c_str(), 1);
    setenv("FWCAPI_DIALOGS", "none", 1);
    key = EVP_RSA_gen(2048);
    cert = fw::test::SelfSign(key, "Bench", 1);
    BIO* f = BIO_new_file((root + "/key.pem").c_str(), "w");
    PEM_write_bio_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(f);
    f = BIO_new_file((root + "/cert.pem").c_str(), "w");
    PEM_write_bio_X509(f, cert);
    BIO_free(f);
    const fw::plat::CertContext c = fw::test::AddToPersonalStore(key, cert);

    fw::plat::CryptEncryptMessagePara para;
    para.contentEncryptionAlgorithm = fw::plat::kOidDesEde3Cbc;
    const std::string text(1024, 'x');
    uint32_t size = 0;
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    fw::plat::CryptEncryptMessage(para, {c}, t, 1024, nullptr, &size);
    der.resize(size);
    fw::plat::CryptEncryptMessage(para, {c}, t, 1024, der.data(), &size);
    fw::ByteBuffer out;
    fw::crypto::Base64Encode(out, der.data(), static_cast<int32_t>(der.size()));
    b64.assign(out.view());
  }
  ~Envelope() {
    EVP_PKEY_free(key);
    X509_free(cert);
    fw::plat::Database::CloseAllForTesting();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Envelope& Env() {
  static Envelope e;
  return e;
}

void CertDecryptPkcs7(benchmark::State& state) {
  for (auto _ : state) {
    fw::ErrorPair err;
    std::u16string text =
        fw::crypto::CertDecryptText(err, Env().b64, 0x800, 0, 16, [] { return true; });
    if (err.errorCode != 0) state.SkipWithError("CertDecryptPkcs7 failed");
    benchmark::DoNotOptimize(text.data());
  }
}

// What `openssl cms -decrypt -recip CERT -inkey KEY` does, apart from
// starting a process: read the certificate and the key from their files,
// Base64, parse, unwrap the content key, decrypt.
void OpenSslCmsDecrypt(benchmark::State& state) {
  const std::string certFile = Env().root + "/cert.pem", keyFile = Env().root + "/key.pem";
  for (auto _ : state) {
    BIO* f = BIO_new_file(certFile.c_str(), "r");
    X509* cert = PEM_read_bio_X509(f, nullptr, nullptr, nullptr);
    BIO_free(f);
    f = BIO_new_file(keyFile.c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(f, nullptr, nullptr, nullptr);
    BIO_free(f);
    Bytes der(Env().b64.size());
    const int n =
        EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(Env().b64.data()),
                        static_cast<int>(Env().b64.size()));
    BIO* in = BIO_new_mem_buf(der.data(), n);
    CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    if (cms == nullptr || CMS_decrypt(cms, key, cert, nullptr, out, CMS_BINARY) != 1) {
      state.SkipWithError("CMS_decrypt failed");
    }
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    BIO_free(out);
    EVP_PKEY_free(key);
    X509_free(cert);
  }
}

struct Pair {
  const char* name;
  double goal;  // minimum ratio ours / OpenSSL in calls (or bytes) per second
  void (*ours)(benchmark::State&);
  void (*theirs)(benchmark::State&);
  int64_t bytes;
};

}  // namespace

int main(int argc, char** argv) {
  const Pair pairs[] = {
      {"SymEncrypt 3DES 1 MiB", 0.9, SymEncrypt1MiB, OpenSslTdea1MiB, kMiB},
      {"cipher only 3DES 1 MiB", 0.0, CipherOnly1MiB, OpenSslTdea1MiB, kMiB},
      // At most 1.2x OpenSSL's time is a throughput ratio of 1 / 1.2.
      {"CertDecryptPkcs7 1 KiB", 1.0 / 1.2, CertDecryptPkcs7, OpenSslCmsDecrypt, 0},
  };
  Env();
  for (const Pair& p : pairs) {
    fw::bench::RegisterAgainstOpenssl(p.name, p.ours, p.theirs);
  }
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);

  std::printf("\n%-24s %12s %12s %8s %6s\n", "operation", "ours us", "OpenSSL us", "ratio", "goal");
  for (const Pair& p : pairs) {
    const auto ours = reporter.times.find(std::string("ours/") + p.name);
    const auto theirs = reporter.times.find(std::string("openssl/") + p.name);
    if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
    const double ratio = theirs->second / ours->second;  // throughput, ours / OpenSSL
    std::printf("%-24s %12.1f %12.1f %8.2f %6s%s\n", p.name, ours->second, theirs->second, ratio,
                p.goal > 0 ? (std::to_string(p.goal).substr(0, 4) + "x").c_str() : "-",
                p.goal > 0 && ratio < p.goal ? "  BELOW GOAL" : "");
  }
  benchmark::Shutdown();
  return 0;
}
