// A self-signed RSA certificate put, with its private key, into the personal
// store of the current data root, so the component can decrypt what is sent
// to it. Shared by the benchmarks and fuzz targets that need a recipient;
// any failure aborts, as these programs cannot go on without one.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/cert/cert_store.h"
#include "platform/cert/pkcs12.h"

namespace fw::test {

// SelfSign makes a certificate for `key` named CN=`cn`, valid for one day
// from now, signed with SHA-256 by the key itself. The caller frees it.
inline X509* SelfSign(EVP_PKEY* key, const char* cn, long serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  if (X509_sign(x, key, EVP_sha256()) <= 0) std::abort();
  return x;
}

// AddToPersonalStore imports `key` and `cert` through a PFX (as a user
// would) and adds the certificate to the personal store; the context it
// returns carries the private key.
inline fw::plat::CertContext AddToPersonalStore(EVP_PKEY* key, X509* cert) {
  PKCS12* p12 = PKCS12_create("pw", nullptr, key, cert, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  if (n <= 0) std::abort();
  const std::vector<uint8_t> pfx(der, der + n);
  OPENSSL_free(der);

  fw::plat::CertStoreHandle imported = fw::plat::PFXImportCertStore(pfx, u"pw", 0);
  fw::plat::CertStoreHandle my = fw::plat::CertStoreHandle::OpenSystemStore("MY");
  if (!imported.valid() || !my.valid()) std::abort();
  fw::plat::CertContext c = imported.Certificates().at(0);
  if (!my.AddCertificate(c, fw::plat::kCertStoreAddAlways)) std::abort();
  return c;
}

}  // namespace fw::test
