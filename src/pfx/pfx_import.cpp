#include "pfx/pfx_import.h"

#include "base/error_codes.h"
#include "cert/cert_holder.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/cert_store.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/file_io.h"

namespace fw {

bool MeetsKeyUsage(const plat::CertContext& cert, int32_t keyUsage) {
  if (keyUsage <= 0) return true;
  CertHolder holder;
  holder.AttachContext(cert);
  return (static_cast<uint32_t>(keyUsage) & ~holder.GetKeyUsage()) == 0;
}

int32_t RunPfxImport(ErrorPair& err, const PfxState& state, PfxImportMode mode, std::string folder,
                     std::string name, SecretText password, int32_t flags, int32_t keyUsage,
                     PfxImportOutcome* out) {
  const bool install = mode == PfxImportMode::kInstall;
  if (folder.empty() || name.empty() || password.empty()) {
    if (name.empty()) name = kDefaultPfxFileName;
    int32_t rc = LaunchPfxFileDialog(&folder, &name, &password, state.passwdMinLength,
                                     state.passwdMaxLength);
    if (rc != 0) return err.errorCode = rc;
  }

  const std::string path = OperationPath(folder, name);
  if (!plat::PathFileExists(path)) return err.errorCode = ec::kFileNotFound;

  PfxStore pfx;
  // A query installs nothing, so its keys need never be written.
  pfx.keysInMemory = !install;
  err.errorCode = pfx.Open(path, password, flags);
  err.capiErrorCode = pfx.lastCapiError;
  if (err.capiErrorCode == plat::err::kNtePerm) err.errorCode = ec::kNoRights;
  if (err.errorCode != 0) return err.errorCode;

  plat::CertStoreHandle personal;
  if (install) {
    personal = plat::CertStoreHandle::OpenSystemStore("MY");
    if (!personal.valid()) {
      err.capiErrorCode = plat::GetLastError();
      return err.errorCode = ec::kPersonalStoreOpen;
    }
  }

  err.errorCode = ec::kCertNotFound;
  int installed = 0;
  for (const plat::CertContext& cert : pfx.Certificates()) {
    plat::HCryptProv prov = 0;
    uint32_t keySpec = 0;
    bool callerFree = false;
    if (!plat::CryptAcquireCertificatePrivateKey(cert, plat::kCryptAcquireCacheFlag, &prov,
                                                 &keySpec, &callerFree)) {
      if (installed == 0) err.errorCode = ec::kNoPrivateKey;
      continue;
    }
    if (!MeetsKeyUsage(cert, keyUsage)) {
      err.errorCode = ec::kCertUsageUnsuitable;
      continue;
    }
    if (install) {
      if (!personal.AddCertificate(cert, plat::kCertStoreAddReplaceExistingInheritProperties)) {
        if (installed == 0) {
          err.errorCode = ec::kCertNotFound;
          err.capiErrorCode = plat::GetLastError();
        }
        continue;
      }
      pfx.deleteKeysOnClose = false;
    }
    out->accepted = true;
    out->folder = folder;
    out->name = name;
    const std::vector<uint8_t>& der = cert.encoded();
    out->certBytes.insert(out->certBytes.end(), der.begin(), der.end());
    err.errorCode = 0;
    ++installed;
  }
  if (installed > 0) err.errorCode = 0;
  if (personal.valid()) personal.Close();
  pfx.Close();
  return err.errorCode;
}

}  // namespace fw
