#include "pfx/pfx_import.h"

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

int32_t RunPfxImport(EngineState& s, PfxImportMode mode, Text folder, Text name,
                     SecretText password, int32_t flags, int32_t keyUsage) {
  const bool install = mode == PfxImportMode::kInstall;
  if (folder.empty() || name.empty() || password.empty()) {
    if (name.empty()) name = kDefaultPfxFileName;
    int32_t rc =
        LaunchPfxFileDialog(&folder, &name, &password, s.passwdMinLength, s.passwdMaxLength);
    if (rc != 0) return s.errorCode = rc;
  }

  const Text path = OperationPath(folder, name);
  if (!plat::PathFileExists(path)) return s.errorCode = ec::kFileNotFound;

  PfxStore pfx;
  s.errorCode = pfx.Open(path, password, flags);
  s.capiErrorCode = pfx.lastCapiError;
  if (s.capiErrorCode == plat::err::kNtePerm) s.errorCode = ec::kNoRights;
  if (s.errorCode != 0) return s.errorCode;

  plat::CertStoreHandle personal;
  if (install) {
    personal = plat::CertStoreHandle::OpenSystemStore("MY");
    if (!personal.valid()) {
      s.capiErrorCode = plat::GetLastError();
      return s.errorCode = ec::kPersonalStoreOpen;
    }
  }

  s.errorCode = ec::kCertNotFound;
  int installed = 0;
  for (const plat::CertContext& cert : pfx.Certificates()) {
    plat::HCryptProv prov = 0;
    uint32_t keySpec = 0;
    bool callerFree = false;
    if (!plat::CryptAcquireCertificatePrivateKey(cert, plat::kCryptAcquireCacheFlag, &prov,
                                                 &keySpec, &callerFree)) {
      if (installed == 0) s.errorCode = ec::kNoPrivateKey;
      continue;
    }
    if (!MeetsKeyUsage(cert, keyUsage)) {
      s.errorCode = ec::kCertUsageUnsuitable;
      continue;
    }
    if (install) {
      if (!personal.AddCertificate(cert, plat::kCertStoreAddReplaceExistingInheritProperties)) {
        if (installed == 0) {
          s.errorCode = ec::kCertNotFound;
          s.capiErrorCode = plat::GetLastError();
        }
        continue;
      }
      s.importedPfxFilePath = folder;
      s.importedPfxFileName = name;
      pfx.deleteKeysOnClose = false;
    } else {
      s.signerCertFilePath = folder;
      s.signerCertFileName = name;
    }
    const std::vector<uint8_t>& der = cert.encoded();
    s.signerCertBytes.insert(s.signerCertBytes.end(), der.begin(), der.end());
    s.errorCode = 0;
    ++installed;
  }
  if (installed > 0) s.errorCode = 0;
  if (personal.valid()) personal.Close();
  pfx.Close();
  return s.errorCode;
}

}  // namespace fw
