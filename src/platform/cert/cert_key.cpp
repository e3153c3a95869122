/*
 * Opens the provider handle for a certificate's private key from the properties on the
 * certificate. A key context cached on the element is handed back first; otherwise the
 * key-provider information names the container to open, and the new handle is either cached on the
 * element or given to the caller. callerFree tells which: true means the caller must release the
 * handle.
 */
#include "platform/cert/cert_key.h"

#include <openssl/x509.h>

#include <vector>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_internal.h"
#include "platform/crypt/crypt_key.h"

namespace fw::plat {
namespace {

// SamePublicKey compares the container's key with the certificate's.
bool SamePublicKey(HCryptProv prov, uint32_t keySpec, const CertContext& cert) {
  // Any failure on the way, such as a stale handle or a missing key, counts as no match, which the
  // caller reports as kNteBadPublicKey.
  auto state = crypt_internal::LookupProv(prov);
  if (state == nullptr) return false;
  crypt_internal::KeyPair pair;
  if (crypt_internal::StoreGetKey(state->storage, state->container, keySpec, false, &pair) != 0) {
    return false;
  }
  const CertBytes spki = cert.info().subjectPublicKeyInfo;
  const unsigned char* p = spki.data();
  crypt_internal::Pkey certKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  // EVP_PKEY_eq can also return negative values, for keys of different types for example, so only
  // 1 counts as equal.
  return certKey != nullptr && EVP_PKEY_eq(certKey.get(), pair.pkey.get()) == 1;
}

}  // namespace

bool CryptAcquireCertificatePrivateKey(const CertContext& cert, uint32_t flags, HCryptProv* prov,
                                       uint32_t* keySpec, bool* callerFree) {
  if (!cert.valid() || prov == nullptr) return Fail(err::kEInvalidArg);
  *prov = 0;
  uint32_t cachedKeySpec = 0;
  uintptr_t cached = 0;
  if (cert.GetKeyContext(&cached, &cachedKeySpec) && cached != 0) {
    *prov = cached;
    if (keySpec != nullptr) *keySpec = cachedKeySpec;
    if (callerFree != nullptr) *callerFree = false;
    return true;
  }
  KeyProvInfo info;
  if (!cert.GetKeyProvInfo(&info)) return Fail(err::kCryptENoKeyProperty);
  const std::string container = ToAnsi(info.containerName);
  const std::string provider = ToAnsi(info.provName);
  uint32_t acquireFlags = info.flags & crypt::kCryptMachineKeyset;
  if ((flags & kCryptAcquireSilentFlag) != 0) acquireFlags |= crypt::kCryptSilent;
  ProvHandle h;
  if (!CryptAcquireContext(h.out(), container.c_str(), provider.c_str(), info.provType,
                           acquireFlags)) {
    return false;
  }
  // The key handle itself is not used; fetching it proves that the container has a key in this
  // slot. Declared after h, it is destroyed before h is.
  KeyHandle key;
  if (!CryptGetUserKey(h.get(), info.keySpec, key.out())) return false;
  if ((flags & kCryptAcquireCompareKeyFlag) != 0 && !SamePublicKey(h.get(), info.keySpec, cert)) {
    return Fail(err::kNteBadPublicKey);
  }
  if ((flags & kCryptAcquireCacheFlag) != 0) {
    CertKeyContext context;
    context.provider = h.get();
    context.keySpec = info.keySpec;
    context.release = [](uintptr_t handle) { CryptReleaseContext(handle, 0); };
    // Every handle on the element shares its properties, so a copy of the
    // caller's handle caches the context for all of them.
    CertContext element = cert;
    if (!element.SetKeyContext(&context, kCertSetPropertyInhibitPersistFlag)) return false;
    // Without this, h's destructor would close the handle that the element goes on handing out.
    h.release();  // the certificate owns it now
    *prov = context.provider;
    if (callerFree != nullptr) *callerFree = false;
  } else {
    *prov = h.release();
    if (callerFree != nullptr) *callerFree = true;
  }
  if (keySpec != nullptr) *keySpec = info.keySpec;
  return true;
}

}  // namespace fw::plat
