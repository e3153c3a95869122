#include "platform/cert/cert_key.h"

#include "platform/cert/win/cert_win.h"

namespace fw::plat {

bool CryptAcquireCertificatePrivateKey(const CertContext& cert, uint32_t flags, HCryptProv* prov,
                                       uint32_t* keySpec, bool* callerFree) {
  if (!cert || prov == nullptr) return Fail(err::kEInvalidArg);
  HCRYPTPROV h = 0;
  DWORD slot = 0;
  BOOL free = FALSE;
  if (!::CryptAcquireCertificatePrivateKey(detail::Native(cert), flags, nullptr, &h, &slot,
                                           &free)) {
    return win::FailWin();
  }
  *prov = h;
  if (keySpec != nullptr) *keySpec = slot;
  if (callerFree != nullptr) {
    *callerFree = free != FALSE;
  } else if (free) {
    // A caller that cannot take the handle over would leak it.
    ::CryptReleaseContext(h, 0);
    *prov = 0;
    return Fail(err::kEInvalidArg);
  }
  return true;
}

}  // namespace fw::plat
