// The DER reader over real-world certificates: the system's root
// certificates and a public collection of X.509 test vectors. Every
// certificate in DER form (as OpenSSL writes it back unchanged) is read into
// a tree and written back byte for byte, and taken apart by the certificate
// reader with the serial number and issuer OpenSSL sees.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "der/der.h"
#include "support/cert_corpus.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Tally {
  int der = 0;
  int notDer = 0;
  int v3 = 0;
};

void Check(const Bytes& blob, const std::string& where, Tally* tally) {
  const unsigned char* p = blob.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(blob.size()));
  if (x == nullptr) return;
  unsigned char* back = nullptr;
  int n = i2d_X509(x, &back);
  const bool isDer = n > 0 && Bytes(back, back + n) == blob;
  OPENSSL_free(back);

  der::Node tree;
  const bool read = der::ReadTree(blob, &tree);
  if (isDer) {
    ++tally->der;
    ASSERT_TRUE(read) << where;
    EXPECT_EQ(der::WriteTree(tree), blob) << where;
  } else {
    ++tally->notDer;
    // The strict reader refuses BER; what it takes is written as DER.
    if (read) {
      EXPECT_NE(der::WriteTree(tree), blob) << where;
    }
  }

  der::CertificateParts parts;
  if (isDer && X509_get_version(x) >= 1 && der::ReadCertificate(blob, &parts)) {
    ++tally->v3;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    unsigned char* sd = nullptr;
    int sn = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &sd);
    der::Reader r(std::span<const uint8_t>(sd, static_cast<size_t>(sn)));
    der::Parsed e;
    if (r.Read(der::kUniversal, der::kTagInteger, &e)) {
      EXPECT_EQ(Bytes(e.value.begin(), e.value.end()),
                Bytes(parts.serial.begin(), parts.serial.end()))
          << where;
    }
    OPENSSL_free(sd);
    unsigned char* nd = nullptr;
    int nn = i2d_X509_NAME(X509_get_issuer_name(x), &nd);
    der::Reader nr(std::span<const uint8_t>(nd, static_cast<size_t>(nn)));
    if (nr.Read(der::kConstructed, der::kTagSequence, &e)) {
      EXPECT_EQ(Bytes(e.value.begin(), e.value.end()),
                Bytes(parts.issuer.begin(), parts.issuer.end()))
          << where;
    }
    OPENSSL_free(nd);
  }
  X509_free(x);
}

void CheckFile(const fs::path& path, Tally* tally) {
  std::ifstream in(path, std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(in)), {});
  if (data.empty()) return;
  if (data[0] == 0x30) {
    Check(data, path.string(), tally);
    return;
  }
  test::ForEachPemBlock(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                        [&](const std::string& label, const Bytes& body) {
                          if (label == "CERTIFICATE") Check(body, path.string(), tally);
                        });
}

void CheckTree(const char* root, Tally* tally) {
  test::ForEachCorpusFile(root, [tally](const fs::path& path) { CheckFile(path, tally); });
}

TEST(DerCorpus, SystemRootCertificatesRoundTrip) {
  const char* dir = test::SystemRootCertDir();
  if (dir == nullptr) GTEST_SKIP() << "ca-certificates is not installed";
  Tally tally;
  CheckTree(dir, &tally);
  EXPECT_GE(tally.der, 100);
  EXPECT_GE(tally.v3, 100);
}

TEST(DerCorpus, X509TestVectorsRoundTrip) {
  const char* dir = test::kX509VectorDir;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  Tally tally;
  CheckTree(dir, &tally);
  EXPECT_GE(tally.der, 200);
  std::printf("%d DER certificates round-tripped, %d taken apart, %d not DER\n", tally.der,
              tally.v3, tally.notDer);
}

}  // namespace
}  // namespace fw
