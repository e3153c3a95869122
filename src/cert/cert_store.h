// CertStore: the owning holder of one open certificate store (the personal
// store "MY", or an empty memory store) with the last CryptoAPI error of its
// operations, and its search FindAll.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error_codes.h"
#include "cert/cert_filter.h"
#include "platform/cert/cert_context.h"
#include "platform/cert/cert_store.h"

namespace fw {

inline constexpr int32_t kStoreOpenFailed = ec::kPersonalStoreOpen;
inline constexpr int32_t kMemoryStoreOpenFailed = ec::kMemoryStoreOpen;

// ReadKeyProvInfo reads a certificate's key-provider information, leaving the
// platform's last error in `lastError`; nullopt when the property is absent.
// Shared by CertStore and PfxStore.
std::optional<plat::KeyProvInfo> ReadKeyProvInfo(const plat::CertContext& cert,
                                                 uint32_t* lastError);

class CertStore {
 public:
  CertStore() = default;
  ~CertStore() { Close(); }
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;

  // OpenPersonal opens the current user's "MY" (closing a store still open):
  // 0, or 5201 with the platform's error in lastCapiError().
  int32_t OpenPersonal();
  // OpenMemory opens an empty memory store: 0, or 5226.
  int32_t OpenMemory();
  void Close();
  bool isOpen() const { return store_.valid(); }

  // FindAll searches the store (SearchStore, SearchMode::kAll).
  int32_t FindAll(std::vector<plat::CertContext>* out, const Text& filter, uint32_t flags,
                  int32_t keyUsage, const plat::FileTime* compareTime = nullptr);
  std::optional<plat::KeyProvInfo> GetKeyProvInfo(const plat::CertContext& cert);

  uint32_t lastCapiError() const { return lastCapiError_; }
  const plat::CertStoreHandle& handle() const { return store_; }

 private:
  plat::CertStoreHandle store_;
  uint32_t lastCapiError_ = 0;
};

}  // namespace fw
