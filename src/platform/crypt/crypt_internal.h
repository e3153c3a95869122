// Inside the provider layer: the objects behind the handles, the handle
// table and the key containers' storage. Only the platform's own sources
// include this header.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/ossl_ptr.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/crypt/providers.h"

namespace fw::plat::crypt_internal {

using Pkey = ossl::PkeyPtr;
using SharedPkey = std::shared_ptr<EVP_PKEY>;

inline SharedPkey Share(Pkey k) { return SharedPkey(k.release(), Pkey::deleter_type()); }

// A key pair as the storage hands it out.
struct KeyPair {
  SharedPkey pkey;  // public only unless the private part was asked for
  uint32_t algId = 0;
  uint32_t flags = 0;  // kCryptExportable | kCryptUserProtected
  bool hasPrivate = false;
};

// ProvState is one acquired context; handles share it through the table.
struct ProvState {
  ProviderDesc provider;
  std::string container;
  std::string storage;  // the provider's key storage, "/machine" added for machine key sets
  bool verifyContext = false;
  int refs = 1;  // guarded by the handle table's lock

  // A verify context keeps the key pairs generated in it here, by key slot.
  std::mutex mu;
  std::map<uint32_t, KeyPair> ephemeral;
};

// A session key's state (crypt_sym.cpp).
struct SessionKey;

struct KeyObject {
  std::shared_ptr<ProvState> prov;
  // Set for a session key, which has no key pair.
  std::shared_ptr<SessionKey> session;
  uint32_t keySpec = 0;  // 0 for a public key that belongs to no container
  KeyPair pair;
  // CRYPT_ARCHIVABLE: the private key may still leave through this handle
  // once.
  std::mutex mu;
  bool archiveExportPending = false;
};

struct HashObject {
  std::shared_ptr<ProvState> prov;
  uint32_t algId = 0;
  const EVP_MD* md = nullptr;  // null for SSL3 SHA-MD5
  size_t size = 0;
  std::mutex mu;
  EVP_MD_CTX* ctx = nullptr;  // null once finished
  std::vector<uint8_t> value;
  bool finished = false;
  ~HashObject() { EVP_MD_CTX_free(ctx); }
};

// The handle table. Lookups give a shared reference (null and the last error
// NTE_BAD_UID / NTE_BAD_KEY / NTE_BAD_HASH for a stale or foreign handle).
HCryptProv AddProv(std::shared_ptr<ProvState> state);
std::shared_ptr<ProvState> LookupProv(HCryptProv h);
HCryptKey AddKey(std::shared_ptr<KeyObject> key);
std::shared_ptr<KeyObject> LookupKey(HCryptKey h);
bool RemoveKey(HCryptKey h);
HCryptHash AddHash(std::shared_ptr<HashObject> hash);
std::shared_ptr<HashObject> LookupHash(HCryptHash h);
bool RemoveHash(HCryptHash h);

// CardProvider describes the card provider (keys on tokens).
bool CardProvider(ProviderDesc* out);

// IsTokenStorage says whether a storage is the card provider's, whose
// containers are keys on PKCS #11 tokens (pkcs11_internal.h).
inline bool IsTokenStorage(const std::string& storage) { return storage.rfind("pkcs11", 0) == 0; }

// --- Storage of the key containers (key_store.cpp). Every call returns 0 or
// the provider error to report (NTE_BAD_KEYSET, NTE_EXISTS, NTE_NO_KEY,
// NTE_PERM, NTE_FAIL); none sets the last error.
uint32_t StoreContainerExists(const std::string& storage, const std::string& name, bool* exists);
uint32_t StoreCreateContainer(const std::string& storage, const std::string& name,
                              const std::string& provider);
uint32_t StoreDeleteContainer(const std::string& storage, const std::string& name);
// StorePutKey stores (or replaces) the key pair of `keySpec`, sealing the
// private part.
uint32_t StorePutKey(const std::string& storage, const std::string& name, uint32_t keySpec,
                     uint32_t algId, uint32_t flags, EVP_PKEY* pkey);
// StoreCreateContainerWithKey makes a new container holding one key pair, in
// one transaction, so that a failure leaves nothing behind.
uint32_t StoreCreateContainerWithKey(const std::string& storage, const std::string& name,
                                     const std::string& provider, uint32_t keySpec, uint32_t algId,
                                     uint32_t flags, EVP_PKEY* pkey);
// StoreCreateMemoryContainerWithKey makes a container that lives in this
// process only (never written, never listed), holding one key pair; every
// other Store call finds it by name until StoreDeleteContainer removes it.
uint32_t StoreCreateMemoryContainerWithKey(const std::string& storage, const std::string& name,
                                           const std::string& provider, uint32_t keySpec,
                                           uint32_t algId, uint32_t flags, EVP_PKEY* pkey);
uint32_t StoreGetKey(const std::string& storage, const std::string& name, uint32_t keySpec,
                     bool withPrivate, KeyPair* out);
uint32_t StoreList(std::vector<KeyContainerInfo>* out);
// StorePutKeyCert / StoreGetKeyCert keep the certificate a card stores beside
// the key pair of `keySpec` (NTE_NO_KEY when there is no such key pair).
uint32_t StorePutKeyCert(const std::string& storage, const std::string& name, uint32_t keySpec,
                         const std::vector<uint8_t>& cert);
uint32_t StoreGetKeyCert(const std::string& storage, const std::string& name, uint32_t keySpec,
                         bool* found, std::vector<uint8_t>* cert);

// --- Helpers shared by the key and PKCS#12 code.

// ResolveProvider finds the provider of a context by name and type as
// CryptAcquireContext does; 0 or the error to report.
uint32_t ResolveProvider(const char* provider, uint32_t provType, ProviderDesc* out);
// StorageOf is the key storage a provider's containers live in.
std::string StorageOf(const ProviderDesc& provider, bool machineKeyset);
// NewGuidContainerName is a fresh random name in the shape of a GUID, or
// empty when the system's random source fails.
std::string NewGuidContainerName();
// RsaBits is the modulus length of an RSA key (0 for other keys).
uint32_t RsaBits(const EVP_PKEY* pkey);
// KeySpecOfAlg maps kAtKeyExchange/kCalgRsaKeyx to 1 and
// kAtSignature/kCalgRsaSign to 2, anything else to 0.
uint32_t KeySpecOfAlg(uint32_t algId);
inline uint32_t AlgOfKeySpec(uint32_t keySpec) {
  return keySpec == crypt::kAtSignature ? crypt::kCalgRsaSign : crypt::kCalgRsaKeyx;
}
// ExportablePrivateKey gives the private key of a key handle when it may be
// exported now (exportable, or archivable through its generating handle and
// not yet exported, which this use spends), asking the owner of a
// user-protected key; false with the last error set otherwise.
bool ExportablePrivateKey(KeyObject& key, SharedPkey* out);
// AskKeyUse runs the user-protection prompt (true when allowed).
bool AskKeyUse(const std::string& container, const char* operation);

// --- Session keys (crypt_sym.cpp).

// ImportSessionKey reads a PLAINTEXTKEYBLOB into a new session-key handle.
bool ImportSessionKey(const std::shared_ptr<ProvState>& prov, const uint8_t* data, uint32_t len,
                      uint32_t flags, HCryptKey* key);
// SessionKeyParam answers CryptGetKeyParam for a session key.
bool SessionKeyParam(KeyObject& key, uint32_t param, uint8_t* data, uint32_t* len);

// --- Key exchange (crypt_keyx.cpp).

// DecryptionKey gives the private key of the context's key pair of
// `keySpec` for unwrapping a content key: NTE_BAD_KEY when the pair is a
// signature key (it may not decrypt), NTE_NO_KEY when there is none,
// ERROR_CANCELLED when the owner of a user-protected key refuses.
bool DecryptionKey(HCryptProv prov, uint32_t keySpec, SharedPkey* out);

}  // namespace fw::plat::crypt_internal
