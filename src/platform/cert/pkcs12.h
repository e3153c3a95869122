// PKCS #12 (PFX) files: recognising them, checking their password, importing
// them into a memory store with their private keys in new key containers,
// and exporting a store with its private keys.
//
// Passwords are UTF-16, as the platform takes them. A null password and an
// empty one are different passwords: the first is no password at all, the
// second the empty string (two zero bytes once encoded). Files from older
// systems open too: the legacy algorithms (RC2, RC4, single DES) are
// available beside the current ones. On Windows every call is the system's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/cert/cert_store.h"

namespace fw::plat {

namespace err {
inline constexpr uint32_t kInvalidPassword = 86;  // ERROR_INVALID_PASSWORD
}

// Import flags (PFXImportCertStore): the private keys become exportable
// and/or user-protected. Other bits are ignored.
inline constexpr uint32_t kPfxImportExportable = 0x1;     // CRYPT_EXPORTABLE
inline constexpr uint32_t kPfxImportUserProtected = 0x2;  // CRYPT_USER_PROTECTED
// The keys go into containers that live in this process only and are never
// written (PKCS12_NO_PERSIST_KEY): for an import that installs nothing.
inline constexpr uint32_t kPfxImportNoPersistKey = 0x8000;

// Export flags (PFXExportCertStore).
inline constexpr uint32_t kReportNoPrivateKey = 0x1;
inline constexpr uint32_t kReportNotAbleToExportPrivateKey = 0x2;
inline constexpr uint32_t kExportPrivateKeys = 0x4;

// OID of the bag attribute that names the provider of a key.
inline constexpr const char* kCspNameAttrOid = "1.3.6.1.4.1.311.17.1";

// The platform's blob: `data` null asks for the size in `size`.
struct CryptDataBlob {
  uint32_t size = 0;
  uint8_t* data = nullptr;
};

// PFXIsPFXBlob is true when the bytes decode as a PFX.
bool PFXIsPFXBlob(std::span<const uint8_t> blob);

// PFXVerifyPassword is true when `password` (null: none) opens the file: it
// verifies the file's integrity MAC, or for a file without one decrypts its
// encrypted parts. False with ERROR_INVALID_PASSWORD otherwise.
bool PFXVerifyPassword(std::span<const uint8_t> blob, const char16_t* password, uint32_t flags = 0);

// PFXImportCertStore imports a PFX into a new memory store, in the file's
// order. Each private key goes into a new key container (a random name in
// the shape of a GUID) of the provider its bag names (the CSP-name
// attribute) when that is an installed RSA provider, else of the Enhanced
// provider; a key whose attributes say it signs only is stored as
// AT_SIGNATURE, every other as AT_KEYEXCHANGE. Every certificate that belongs
// to a key (same local key id, or the same public key) gets the key-provider
// information of its container, and its friendly name from its bag. Keys
// that no certificate claims are not imported. On failure (null store) no
// container is left behind: ERROR_INVALID_PASSWORD, NTE_BAD_ALGID for a
// private key other than RSA, NTE_PERM when the containers cannot be
// written, CRYPT_E_BAD_ENCODE for a damaged file.
CertStoreHandle PFXImportCertStore(std::span<const uint8_t> blob, const char16_t* password,
                                   uint32_t flags);

// PfxBlob takes one PFX apart once for the three steps of opening it: is it
// a PFX (IsPfx, as PFXIsPFXBlob), does a password open it (VerifyPassword,
// as PFXVerifyPassword), and the import with the password that last opened
// it (ImportVerified, as PFXImportCertStore), which neither decodes the file
// nor checks its MAC again. The bytes must outlive the object.
class PfxBlob {
 public:
  explicit PfxBlob(std::span<const uint8_t> blob);
  ~PfxBlob();
  PfxBlob(const PfxBlob&) = delete;
  PfxBlob& operator=(const PfxBlob&) = delete;

  bool IsPfx() const;
  bool VerifyPassword(const char16_t* password);
  // Without a verified password: null with ERROR_INVALID_PASSWORD.
  CertStoreHandle ImportVerified(uint32_t flags);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// PFXExportCertStore writes every certificate of `store` into a PFX under
// `password` (null: none), with the private keys of those whose key-provider
// information names a container when kExportPrivateKeys is set. The file is
// one that older systems read: certificates and keys encrypted with
// pbeWithSHAAnd3-KeyTripleDES-CBC, an HMAC-SHA-1 integrity MAC, 2000
// iterations. With a null `pfx->data` it reports the size needed in
// `pfx->size` (the same for every call on the same store); with a buffer too
// small it fails with ERROR_MORE_DATA. Each call does the whole export, so a
// user-protected key asks its owner on both calls of the size-then-fill
// protocol; ExportPfx does it once. Failures: a key that may not be
// exported fails the call with NTE_BAD_KEY_STATE when
// kReportNotAbleToExportPrivateKey is set (it is left out otherwise); a
// certificate without a reachable key fails it with NTE_NO_KEY when
// kReportNoPrivateKey is set; a refused key-use prompt fails it with
// ERROR_CANCELLED.
bool PFXExportCertStore(const CertStoreHandle& store, CryptDataBlob* pfx, const char16_t* password,
                        uint32_t flags);
// ExportPfx is PFXExportCertStore into a vector, in one call.
bool ExportPfx(const CertStoreHandle& store, const char16_t* password, uint32_t flags,
               std::vector<uint8_t>* out);

}  // namespace fw::plat
