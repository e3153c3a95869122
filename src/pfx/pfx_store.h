// PfxStore: the temporary import of one PFX file.
//
// Open reads the whole file, checks that it is a PFX and that the password
// opens it, and imports its certificates into an in-memory store, each
// private key into a new key container. Close (also run by the destructor)
// deletes those containers again unless the owner cleared
// `deleteKeysOnClose` to keep them, then closes the store. The object is
// local to one operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_pair.h"
#include "base/secret_text.h"
#include "platform/cert/cert_store.h"
#include "platform/core/filetime.h"

namespace fw {

// Results of Open.
namespace pfx_ec {
inline constexpr int32_t kBadParameter = ec::kBadParameter;
inline constexpr int32_t kNotPkcs12 = ec::kPkcs12Format;
inline constexpr int32_t kWrongPassword = ec::kPkcs12Password;
inline constexpr int32_t kCannotRead = ec::kPfxCannotRead;
// The password fits, but the imported keys could not be stored; the
// storage failure (112 full disk, 1392 damaged database, the protection
// key's codes) is the platform code of Open's result.
inline constexpr int32_t kCannotStoreKeys = ec::kCspResource;
}  // namespace pfx_ec

// Import flags of Open: the imported private keys become exportable and/or
// user-protected. No other bit has a meaning.
inline constexpr int32_t kPfxExportableKeys = 0x1;
inline constexpr int32_t kPfxUserProtectedKeys = 0x2;

class PfxStore {
 public:
  PfxStore() = default;
  ~PfxStore() { Close(); }
  PfxStore(const PfxStore&) = delete;
  PfxStore& operator=(const PfxStore&) = delete;

  // Open imports the file at `path` (a full path in the ANSI code page) with
  // `password`; an empty password that does not open the file is tried once
  // more as no password at all. Returns the code, 0, 5005 (empty path), 5401
  // (the file cannot be read or is empty), 5207 (not a PFX), 5203 (the keys
  // could not be stored) or 5208 (wrong password, or the import failed),
  // together with the system's error of the failing step (0 on success). An
  // open store is closed first, as Close does.
  ErrorPair Open(const std::string& path, const SecretText& password, int32_t flags);

  // Close deletes the imported key containers when `deleteKeysOnClose` is
  // true, then closes the store; `lastCapiError` is 0 afterwards. Closing a
  // closed store only clears `lastCapiError`.
  void Close();

  // DeleteImportedKeys deletes the key container of every certificate of the
  // store that has a private key. Failures only leave their error in
  // `lastCapiError`.
  void DeleteImportedKeys();

  // FindFirst searches the imported certificates under a certificate
  // filter, as the personal store's FindAll does, and stops at the first
  // accepted one: 0 with it in `out`, or 5010, 5011, 5012, 5017; the search
  // leaves the platform's error in `lastCapiError`. `compareTime` null is
  // now.
  int32_t FindFirst(std::vector<plat::CertContext>* out, const std::string& filter, uint32_t flags,
                    int32_t keyUsage, const plat::FileTime* compareTime = nullptr);
  // GetKeyProvInfo reads a certificate's key-provider information (nullopt
  // when it has none), leaving the platform's error in `lastCapiError`.
  std::optional<plat::KeyProvInfo> GetKeyProvInfo(const plat::CertContext& cert);

  bool is_open() const { return store_.valid(); }
  // The imported certificates, in the file's order (empty when closed).
  std::vector<plat::CertContext> Certificates() const;
  const plat::CertStoreHandle& store() const { return store_; }

  // The last CryptoAPI or system error of the search, the key reads and the
  // key deletion; 0 when none (Open gives its own with its result).
  uint32_t lastCapiError = 0;
  // When true, Close deletes the key containers that the import created.
  // Open and Close never change it; only the owner does.
  bool deleteKeysOnClose = true;
  // When true, Open puts the imported keys into containers that live in this
  // process only and writes nothing: for an owner that installs nothing (the
  // query). Only the owner changes it.
  bool keysInMemory = false;

 private:
  plat::CertStoreHandle store_;
};

}  // namespace fw
