#include "pfx/pfx_import.h"

#include <array>

#include "base/error_codes.h"
#include "cert/cert_holder.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/persistence.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/file_io.h"

namespace fw {

bool HasPrivateKey(const plat::CertContext& cert) {
  plat::HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  if (!plat::CryptAcquireCertificatePrivateKey(cert, plat::kCryptAcquireCacheFlag, &prov, &keySpec,
                                               &callerFree)) {
    return false;
  }
  if (callerFree) plat::CryptReleaseContext(prov, 0);
  return true;
}

bool MeetsKeyUsage(const plat::CertContext& cert, int32_t keyUsage) {
  if (keyUsage <= 0) return true;
  CertHolder holder;
  holder.AttachContext(cert);
  // The expression keeps the requested bits that the certificate lacks. A request of 0xA0 against
  // a usage of 0x80 leaves 0x20, so it fails; against 0xE0 nothing is left and it passes.
  return (static_cast<uint32_t>(keyUsage) & ~holder.GetKeyUsage()) == 0;
}

namespace {

// Where a certificate's key lives, as its key-provider information names it.
struct KeyHome {
  std::string container;
  std::string provider;
  uint32_t provType = 0;
  // Kept for the machine-keyset bit, which DropReplacedContainer has to pass on to reach the same
  // container.
  uint32_t flags = 0;
};

bool KeyHomeOf(const plat::CertContext& cert, KeyHome* out) {
  plat::KeyProvInfo info;
  // A certificate without key information, or with an empty container name, has no home; the
  // result is false and *out is not touched.
  if (!cert.GetKeyProvInfo(&info) || info.containerName.empty()) return false;
  out->container = plat::ToAnsi(info.containerName);
  out->provider = plat::ToAnsi(info.provName);
  out->provType = info.provType;
  out->flags = info.flags;
  return true;
}

// NamedByAnyCertificate: some certificate of the user's stores still names
// the container.
bool NamedByAnyCertificate(const std::string& container) {
  for (const char* name : {"MY", "CA", "ROOT"}) {
    plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(name);
    for (const plat::CertContext& c : store.Certificates()) {
      KeyHome home;
      // Only container names are compared, not providers. An equal name under another provider
      // therefore counts as a use, and the container is kept.
      if (KeyHomeOf(c, &home) && plat::MbCompareNoCase(home.container, container) == 0) {
        return true;
      }
    }
  }
  return false;
}

// DropReplacedContainer deletes the container of a certificate that a new
// import replaced, unless another certificate still uses it.
void DropReplacedContainer(const KeyHome& old, const plat::CertContext& now) {
  KeyHome current;
  // Importing the same file again may name the same container; deleting it would take the key from
  // the certificate just added.
  if (KeyHomeOf(now, &current) && plat::MbCompareNoCase(current.container, old.container) == 0) {
    return;
  }
  // This search is meaningful only after the new copy has replaced the old one in "MY"; before
  // that, the old copy itself would count as a user of the container.
  if (NamedByAnyCertificate(old.container)) return;
  plat::HCryptProv none = 0;
  // With the delete flag the call removes the container and yields no handle to release. Its
  // result is not used, so a container that cannot be deleted does not fail the import.
  plat::CryptAcquireContext(
      &none, old.container.c_str(), old.provider.c_str(), old.provType,
      plat::crypt::kCryptDeleteKeyset | (old.flags & plat::crypt::kCryptMachineKeyset));
}

int32_t ImportAndInstall(ErrorPair& err, const std::string& path, const std::string& folder,
                         const std::string& name, const SecretText& password, int32_t flags,
                         int32_t keyUsage, bool install, PfxImportOutcome* out) {
  PfxStore pfx;
  // A query installs nothing, so its keys need never be written.
  pfx.keysInMemory = !install;
  err = pfx.Open(path, password, flags);
  if (err.capiErrorCode == plat::err::kNtePerm) err.Fail(ec::kNoRights);
  if (err.errorCode != 0) return err.errorCode;

  plat::CertStoreHandle personal;
  if (install) {
    personal = plat::CertStoreHandle::OpenSystemStore("MY");
    if (!personal.valid()) {
      return err.Fail(ec::kPersonalStoreOpen, plat::GetLastError());
    }
  }

  err.Fail(ec::kCertNotFound);
  int installed = 0;
  for (const plat::CertContext& cert : pfx.Certificates()) {
    if (!HasPrivateKey(cert)) {
      if (installed == 0) err.Fail(ec::kNoPrivateKey);
      continue;
    }
    if (!MeetsKeyUsage(cert, keyUsage)) {
      err.Fail(ec::kCertUsageUnsuitable);
      continue;
    }
    if (install) {
      // A copy that this import replaces leaves its key container behind
      // unless it is dropped here.
      KeyHome old;
      std::array<uint8_t, 20> hash{};
      const bool hadCopy = cert.GetSha1Hash(&hash) && [&] {
        plat::CertContext existing = personal.FindBySha1(hash);
        return existing.valid() && KeyHomeOf(existing, &old);
      }();
      plat::CertContext added;
      if (!personal.AddCertificate(cert, plat::kCertStoreAddReplaceExistingInheritProperties,
                                   &added)) {
        if (installed == 0) err.Fail(ec::kCertNotFound, plat::GetLastError());
        continue;
      }
      pfx.deleteKeysOnClose = false;
      if (hadCopy) DropReplacedContainer(old, added);
    }
    out->accepted = true;
    out->folder = folder;
    out->name = name;
    const std::vector<uint8_t>& der = cert.encoded();
    out->certBytes.insert(out->certBytes.end(), der.begin(), der.end());
    err.ClearCode();
    ++installed;
  }
  if (installed > 0) err.ClearCode();
  if (personal.valid()) personal.Close();
  pfx.Close();
  return err.errorCode;
}

}  // namespace

int32_t RunPfxImport(ErrorPair& err, const PfxState& state, PfxImportMode mode, std::string folder,
                     std::string name, SecretText password, int32_t flags, int32_t keyUsage,
                     PfxImportOutcome* out) {
  const bool install = mode == PfxImportMode::kInstall;
  if (folder.empty() || name.empty() || password.empty()) {
    if (name.empty()) name = kDefaultPfxFileName;
    int32_t rc = LaunchPfxFileDialog(&folder, &name, &password, state.passwdMinLength,
                                     state.passwdMaxLength);
    if (rc != 0) return err.Fail(rc);
  }

  const std::string path = OperationPath(folder, name);
  if (!plat::PathFileExists(path)) return err.Fail(ec::kFileNotFound);
  if (!install) {
    return ImportAndInstall(err, path, folder, name, password, flags, keyUsage, false, out);
  }
  // The key containers and the certificates that name them are stored
  // together or not at all.
  plat::InOneWrite([&]() -> uint32_t {
    return static_cast<uint32_t>(
        ImportAndInstall(err, path, folder, name, password, flags, keyUsage, true, out));
  });
  return err.errorCode;
}

}  // namespace fw
