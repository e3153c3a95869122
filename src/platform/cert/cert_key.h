// A certificate's private key: the key container that the certificate's
// key-provider information names.
#pragma once

#include <cstdint>

#include "platform/cert/cert_context.h"
#include "platform/crypt/crypt_prov.h"

namespace fw::plat {

// CryptAcquireCertificatePrivateKey flags.
inline constexpr uint32_t kCryptAcquireCacheFlag = 0x1;
inline constexpr uint32_t kCryptAcquireUseProvInfoFlag = 0x2;
inline constexpr uint32_t kCryptAcquireCompareKeyFlag = 0x4;
inline constexpr uint32_t kCryptAcquireSilentFlag = 0x40;

// CryptAcquireCertificatePrivateKey opens the provider context of the
// certificate's private key and gives its key slot.
//
// A context cached on the certificate (its key-context property) is handed
// out as it is. Otherwise the key-provider information names the container
// (CRYPT_E_NO_KEY_PROPERTY when there is none); the container must exist
// (NTE_BAD_KEYSET) and hold a key pair of that key slot (NTE_NO_KEY);
// with kCryptAcquireCompareKeyFlag its public key must be the certificate's
// (NTE_BAD_PUBLIC_KEY). With kCryptAcquireCacheFlag the new context is
// cached on the certificate, which then owns it.
//
// `callerFree` is true when the caller owns the handle and must release it
// (CryptReleaseContext); false when it belongs to the certificate and lives
// as long as the certificate's element.
bool CryptAcquireCertificatePrivateKey(const CertContext& cert, uint32_t flags, HCryptProv* prov,
                                       uint32_t* keySpec, bool* callerFree);

}  // namespace fw::plat
