// sign::SignerState: the signing subsystem's slice of the engine's state,
// the current signer (also "the current certificate" that the GetCert*
// operations describe) with its open store, its provider and the signer
// cache.
//
// Texts are byte strings in the process's ANSI code page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/secret_text.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_store.h"
#include "platform/host/file_stamp.h"
#include "sign/signer_cache.h"

namespace fw::sign {

// Where the current signer came from.
inline constexpr int32_t kSignerNone = -1;
inline constexpr int32_t kSignerStore = 1;  // the personal store
inline constexpr int32_t kSignerPfx = 2;    // a PFX file

// OpenPfxSigner is a PFX signer's file as last opened: its keys stay in
// memory-only containers while the file keeps its stamp and the password
// stays the same, so a signature does not derive them from the file again.
struct OpenPfxSigner {
  std::string path;
  plat::FileStamp stamp;
  SecretText password;
  PfxStore pfx;  // its containers (and the keys in them) go with it
};

struct SignerState {
  SignerState();
  ~SignerState();
  SignerState(const SignerState&) = delete;
  SignerState& operator=(const SignerState&) = delete;

  // Drop leaves no signer selected, as every signer selection and the PFX
  // import and query do first: the open store is closed and the private-key
  // handle, which belongs to the platform, is only forgotten; a PFX
  // signer's keys are wiped. The signer cache stays.
  void Drop();

  int32_t signerMedia = kSignerNone;
  std::string signerCertHash;
  std::vector<uint8_t> signerCertBytes;  // DER of the current certificate
  SecretText signerCertPasswd;
  std::string signerCertFilePath;
  std::string signerCertFileName;
  SignerCacheHolder signerCache;
  std::unique_ptr<plat::CertStoreHandle> signerStore;
  uintptr_t signerProv = 0;  // acquired with the platform's cache flag: never released here
  std::unique_ptr<OpenPfxSigner> signerPfx;  // a PFX signer's opened file
};

// SignerThumbprint is the certificate's thumbprint as `signerCertHash` keeps
// it, the key by which a signer is found again.
std::string SignerThumbprint(const plat::CertContext& cert);

}  // namespace fw::sign
