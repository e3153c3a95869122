// Puts a certificate with its key into the current user's personal store,
// as an enrolment leaves one on Windows: the key in a container of its own
// (the exchange slot), the certificate in "MY" naming that container. The
// library's smoke under Wine needs a signer there, and Wine's own PFX import
// cannot put one there (its keys land in a slot no key call takes).
//
//   store_fixture CERT KEY
//
// CERT: the certificate (DER); KEY: its key as a PRIVATEKEYBLOB
// (CALG_RSA_KEYX).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/cert/cert_context.h"
#include "platform/cert/cert_store.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_prov.h"

namespace {

using namespace fw::plat;

constexpr const char* kContainer = "FenwickSmokeSigner";
constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";

int Fail(const char* what) {
  std::fprintf(stderr, "store_fixture: %s failed (0x%08X)\n", what,
               static_cast<unsigned>(GetLastError()));
  return 1;
}

std::vector<uint8_t> Read(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_fixture CERT KEY\n");
    return 2;
  }
  const std::vector<uint8_t> der = Read(argv[1]);
  std::vector<uint8_t> blob = Read(argv[2]);
  if (der.empty() || blob.empty()) return Fail("reading the files");
  ProvHandle prov;
  if (!CryptAcquireContext(prov.out(), kContainer, kEnhanced, crypt::kProvRsaFull,
                           crypt::kCryptNewKeyset) &&
      !CryptAcquireContext(prov.out(), kContainer, kEnhanced, crypt::kProvRsaFull, 0)) {
    return Fail("the key container");
  }
  KeyHandle key;
  const bool imported = CryptImportKey(prov.get(), blob.data(), static_cast<uint32_t>(blob.size()),
                                       0, crypt::kCryptExportable, key.out());
  std::fill(blob.begin(), blob.end(), 0);
  if (!imported) return Fail("the key's import");
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  CertContext cert;
  if (!my ||
      !my.AddEncodedCertificate(der.data(), der.size(), kCertStoreAddReplaceExisting, &cert)) {
    return Fail("the certificate's addition");
  }
  KeyProvInfo info;
  info.containerName = u"FenwickSmokeSigner";
  info.provName = u"Microsoft Enhanced Cryptographic Provider v1.0";
  info.provType = crypt::kProvRsaFull;
  info.keySpec = crypt::kAtKeyExchange;
  if (!cert.SetKeyProvInfo(&info)) return Fail("the key-provider property");
  return 0;
}
