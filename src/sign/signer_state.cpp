#include "sign/signer_state.h"

#include "cert/cert_holder.h"

namespace fw::sign {

SignerState::SignerState() = default;

SignerState::~SignerState() {
  // Release order: the signer cache, then the signer's store; the cached
  // private-key handle belongs to the platform and is only forgotten.
  signerCache.Reset();
  signerStore.reset();
  signerProv = 0;
  signerPfx.reset();
}

void SignerState::Drop() {
  signerMedia = kSignerNone;
  signerCertHash.clear();
  signerCertFilePath.clear();
  signerCertFileName.clear();
  signerCertPasswd.Wipe();
  signerCertBytes.clear();
  signerProv = 0;
  signerStore.reset();
  signerPfx.reset();
}

std::string SignerThumbprint(const plat::CertContext& cert) {
  CertHolder h;
  h.AttachContext(cert);
  return h.GetFinger();
}

}  // namespace fw::sign
