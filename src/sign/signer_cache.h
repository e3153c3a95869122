// The signer cache: the signer that one engine selected, remembered in a
// shared section of the user (cSharedMemory, 20480 bytes) so that other
// engines, in this process or another, can take it over.
//
// A cache belongs to whoever the engine serves: desktop callers (the C
// exports, programs that name no site) share the section "FenwickATL
// Module"; a control that serves a web site shares the section of that
// site's origin with the site's other tabs and instances, and no other site
// ever sees it (it would take over the customer's signer there and sign
// without asking).
//
// Items (keys are the names of the engine's signer fields):
//   "signerMedia"        4-byte signed integer: 1 personal store, 2 PFX file
//   "signerCertBytes"    the certificate's DER bytes
//   "signerCertHash"     the thumbprint text, 40 hexadecimal digits
//   "signerCertPasswd"   the PFX password, protected for the user
//                        (CryptProtectData) and never stored in the clear
//   "signerCertFilePath" the PFX file's folder, ANSI text
//   "signerCertFileName" the PFX file's name, ANSI text
// Texts are stored without a terminator; an empty text is never stored.
//
// Every failure of the section is swallowed: a cache that cannot be made
// behaves as an empty one (reads give -1, empty texts and false; writes do
// nothing), so that selection and signing go on without it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_text.h"
#include "sign/shared_memory.h"

namespace fw::sign {

inline constexpr std::string_view kCacheName = "FenwickATL Module";
inline constexpr uint32_t kCacheSize = 20480;

// CacheSectionName is the section of a scope: kCacheName for desktop callers
// (no site), else kCacheName followed by the site's origin.
std::string CacheSectionName(const std::optional<std::string>& site);

inline constexpr std::string_view kKeyMedia = "signerMedia";
inline constexpr std::string_view kKeyCertBytes = "signerCertBytes";
inline constexpr std::string_view kKeyCertHash = "signerCertHash";
inline constexpr std::string_view kKeyPasswd = "signerCertPasswd";
inline constexpr std::string_view kKeyFilePath = "signerCertFilePath";
inline constexpr std::string_view kKeyFileName = "signerCertFileName";

// SignerCache: the cache object of one engine, a cSharedMemory on the
// section kCacheName of kCacheSize bytes.
class SignerCache : public cSharedMemory {
 public:
  SignerCache() : SignerCache(std::nullopt) {}
  explicit SignerCache(const std::optional<std::string>& site);
};

// SignerCacheHolder owns at most one SignerCache. The engine holds one from
// construction; the cache itself is created on first use (SelectSignerEx2,
// a cache write) and released with the engine, before anything else the
// engine owns.
class SignerCacheHolder {
 public:
  SignerCacheHolder();
  ~SignerCacheHolder();
  SignerCacheHolder(const SignerCacheHolder&) = delete;
  SignerCacheHolder& operator=(const SignerCacheHolder&) = delete;

  // get is the cache, or null before first use.
  SignerCache* get() const { return cache_.get(); }
  // GetOrCreate creates the cache on first use and returns it.
  SignerCache& GetOrCreate();
  // Reset releases the cache (if any).
  void Reset();
  // SetSite names the site the engine serves (nullopt: none, a desktop
  // caller); a cache of another scope is released.
  void SetSite(std::optional<std::string> site);

 private:
  std::unique_ptr<SignerCache> cache_;
  std::optional<std::string> site_;
};

// ReadCacheInt: -1 without a cache or item, else the item's 4-byte value.
int32_t ReadCacheInt(cSharedMemory* cache, std::string_view key);
// ReadCacheString: the item as text, empty without a cache or item. The
// password item is unprotected first; one that does not unprotect (another
// data root, damaged) reads as empty.
SecretText ReadCacheString(cSharedMemory* cache, std::string_view key);
// ReadCacheBytes empties `out`; false without a cache, item or data.
bool ReadCacheBytes(cSharedMemory* cache, std::string_view key, std::vector<uint8_t>* out);
// WriteCacheString replaces the item by `value`'s bytes (the password in its
// protected form); an empty value leaves the key absent.
void WriteCacheString(SignerCacheHolder* cache, std::string_view key, std::string_view value);

struct CachedSigner {
  int32_t media = -1;
  std::vector<uint8_t> certBytes;
  std::string hash;
  SecretText passwd;
  std::string filePath;
  std::string fileName;
};
// SaveSignerToCache writes all six items of the signer as one record: no
// reader sees some items of it beside others of another writer's.
void SaveSignerToCache(SignerCacheHolder* cache, const CachedSigner& signer);
// ReadSignerFromCache reads the six items as one record (media -1 and empty
// fields without a cache or items).
CachedSigner ReadSignerFromCache(cSharedMemory* cache);

}  // namespace fw::sign
