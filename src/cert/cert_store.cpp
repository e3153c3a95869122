/*
 * Wraps one platform store handle and records the platform error of each operation beside it.
 * Either open call first closes the current store, so a failed open does not leave the previous
 * one in use. Searches and key-provider reads pass the same error field on to shared functions, so
 * each result replaces the one before.
 */
#include "cert/cert_store.h"

#include "platform/core/last_error.h"

namespace fw {

std::optional<plat::KeyProvInfo> ReadKeyProvInfo(const plat::CertContext& cert,
                                                 uint32_t* lastError) {
  plat::KeyProvInfo info;
  bool ok = cert.valid() && cert.GetKeyProvInfo(&info);
  // Stored on success too, so callers must judge the outcome by the optional, not by a nonzero
  // code.
  if (lastError != nullptr) *lastError = plat::GetLastError();
  if (!ok) return std::nullopt;
  return info;
}

int32_t CertStore::OpenPersonal() {
  Close();
  store_ = plat::CertStoreHandle::OpenSystemStore("MY");
  if (!store_.valid()) {
    lastCapiError_ = plat::GetLastError();
    return kStoreOpenFailed;
  }
  lastCapiError_ = 0;
  return 0;
}

int32_t CertStore::OpenMemory() {
  Close();
  store_ = plat::CertStoreHandle::OpenMemoryStore();
  if (!store_.valid()) {
    lastCapiError_ = plat::GetLastError();
    return kMemoryStoreOpenFailed;
  }
  lastCapiError_ = 0;
  return 0;
}

void CertStore::Close() {
  store_.Close();
  store_ = plat::CertStoreHandle();
}

int32_t CertStore::FindAll(std::vector<plat::CertContext>* out, const Text& filter, uint32_t flags,
                           int32_t keyUsage, const plat::FileTime* compareTime) {
  return SearchStore(store_, out, filter, flags, keyUsage, compareTime, SearchMode::kAll,
                     &lastCapiError_);
}

std::optional<plat::KeyProvInfo> CertStore::GetKeyProvInfo(const plat::CertContext& cert) {
  return ReadKeyProvInfo(cert, &lastCapiError_);
}

}  // namespace fw
