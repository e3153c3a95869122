#include "pfx/pfx_store.h"

#include "base/byte_buffer.h"
#include "cert/cert_filter.h"
#include "cert/cert_store.h"
#include "pfx/pfx_file.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/persistence.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/file_io.h"

namespace fw {
namespace {}  // namespace

ErrorPair PfxStore::Open(const std::string& path, const SecretText& password, int32_t flags) {
  if (store_.valid()) Close();
  if (path.empty()) return {pfx_ec::kBadParameter, 0};

  const plat::WideSecret wide = plat::SecretToWide(password.view());
  // No real PFX comes near this size; reading a larger file whole would only
  // tie up memory before the format check refuses it.
  constexpr int64_t kMaxPfxSize = int64_t{64} << 20;
  ByteBuffer file;
  if (!plat::ReadFileToBuffer(file, path, kMaxPfxSize)) {
    const uint32_t capi = plat::GetLastError();
    return {capi == plat::err::kFileTooLarge ? pfx_ec::kNotPkcs12 : pfx_ec::kCannotRead, capi};
  }
  // The file is decoded once and its MAC checked once for the whole open.
  plat::PfxBlob blob(file.bytes());
  if (!blob.IsPfx()) {
    return {pfx_ec::kNotPkcs12, plat::GetLastError()};
  }
  if (!blob.VerifyPassword(wide.c_str())) {
    if (!password.empty() || !blob.VerifyPassword(nullptr)) {
      return {pfx_ec::kWrongPassword, plat::GetLastError()};
    }
    // The file was saved without any password: the import uses none.
  }
  uint32_t importFlags =
      static_cast<uint32_t>(flags) & (kPfxExportableKeys | kPfxUserProtectedKeys);
  if (keysInMemory) importFlags |= plat::kPfxImportNoPersistKey;
  plat::CertStoreHandle store = blob.ImportVerified(importFlags);
  if (!store.valid()) {
    const uint32_t capi = plat::GetLastError();
    // The password was right: a key that could not be stored (full disk,
    // damaged database, unusable protection key) is the provider's failure.
    if (plat::IsStorageFailure(capi)) return {pfx_ec::kCannotStoreKeys, capi};
    // A part that could not be decoded (or asks for absurd work): not a PFX.
    if (capi == plat::err::kCryptEBadEncode) return {pfx_ec::kNotPkcs12, capi};
    return {pfx_ec::kWrongPassword, capi};
  }
  store_ = std::move(store);
  return {};
}

void PfxStore::DeleteImportedKeys() {
  for (const plat::CertContext& cert : Certificates()) {
    plat::HCryptProv prov = 0;
    uint32_t keySpec = 0;
    bool callerFree = false;
    if (!plat::CryptAcquireCertificatePrivateKey(cert, 0, &prov, &keySpec, &callerFree)) {
      lastCapiError = plat::GetLastError();
      continue;
    }
    if (callerFree) plat::CryptReleaseContext(prov, 0);
    plat::KeyProvInfo info;
    if (!cert.GetKeyProvInfo(&info)) {
      lastCapiError = plat::GetLastError();
      continue;
    }
    const std::string container = plat::ToAnsi(info.containerName);
    const std::string provider = plat::ToAnsi(info.provName);
    plat::HCryptProv none = 0;
    if (!plat::CryptAcquireContext(
            &none, container.c_str(), provider.c_str(), info.provType,
            plat::crypt::kCryptDeleteKeyset | (info.flags & plat::crypt::kCryptMachineKeyset))) {
      lastCapiError = plat::GetLastError();
    }
  }
}

void PfxStore::Close() {
  if (!store_.valid()) {
    lastCapiError = 0;
    return;
  }
  if (deleteKeysOnClose) DeleteImportedKeys();
  store_.Close();
  store_ = plat::CertStoreHandle();
  lastCapiError = 0;
}

int32_t PfxStore::FindFirst(std::vector<plat::CertContext>* out, const std::string& filter,
                            uint32_t flags, int32_t keyUsage, const plat::FileTime* compareTime) {
  return SearchStore(store_, out, filter, flags, keyUsage, compareTime, SearchMode::kFirst,
                     &lastCapiError);
}

std::optional<plat::KeyProvInfo> PfxStore::GetKeyProvInfo(const plat::CertContext& cert) {
  return ReadKeyProvInfo(cert, &lastCapiError);
}

std::vector<plat::CertContext> PfxStore::Certificates() const {
  if (!store_.valid()) return {};
  return store_.Certificates();
}

}  // namespace fw
