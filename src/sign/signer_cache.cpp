/*
 * Keeps the selected signer in a shared-memory section, where another cache object on the same
 * section can read it. SaveSignerToCache and ReadSignerFromCache move the whole record under one
 * Hold, item by item through the string, integer and byte helpers. The holder's site picks the
 * section, which GetOrCreate opens when a writer first needs it; readers take a plain pointer, and
 * null reads as an empty cache. The password is sealed on its way in and unsealed on its way out.
 */
#include "sign/signer_cache.h"

#include "platform/crypt/crypt_protect.h"

namespace fw::sign {

std::string CacheSectionName(const std::optional<std::string>& site) {
  if (!site) return std::string(kCacheName);
  return std::string(kCacheName) + " " + *site;
}

// A site's key events carry its section's name, so that one site learns
// nothing of another's changes either.
SignerCache::SignerCache(const std::optional<std::string>& site)
    : cSharedMemory(CacheSectionName(site), kCacheSize,
                    site ? CacheSectionName(site) + " " : std::string()) {}

SignerCacheHolder::SignerCacheHolder() = default;
SignerCacheHolder::~SignerCacheHolder() = default;

SignerCache& SignerCacheHolder::GetOrCreate() {
  // The reference lasts until Reset or a SetSite that changes the site.
  if (!cache_) cache_ = std::make_unique<SignerCache>(site_);
  return *cache_;
}

void SignerCacheHolder::Reset() { cache_.reset(); }

void SignerCacheHolder::SetSite(std::optional<std::string> site) {
  // An unchanged site keeps the open cache, so references to it stay valid.
  if (site == site_) return;
  cache_.reset();
  site_ = std::move(site);
}

int32_t ReadCacheInt(cSharedMemory* cache, std::string_view key) {
  if (cache == nullptr || !cache->HasItem(key)) return -1;
  return cache->GetIntItem(key, -1);
}

SecretText ReadCacheString(cSharedMemory* cache, std::string_view key) {
  if (cache == nullptr) return SecretText();
  uint32_t length = 0;
  if (!cache->GetItem(key, nullptr, &length) || length == 0) return SecretText();
  // Without a Hold another writer may change the item between the two GetItem calls: after a
  // length of 40 the buffer takes 42 bytes, and a 43-byte replacement fails and reads as empty.
  plat::SecureBytes data(length + 2, 0);
  if (!cache->GetItem(key, data.data(), &length)) return SecretText();
  data.resize(length);
  if (key == kKeyPasswd) {
    plat::SecureBytes plain;
    if (!plat::CryptUnprotectData(data, &plain)) return SecretText();
    data = std::move(plain);
  }
  // Taken as a string: up to the first NUL.
  size_t n = 0;
  while (n < data.size() && data[n] != 0) ++n;
  return SecretText(std::string_view(reinterpret_cast<const char*>(data.data()), n));
}

bool ReadCacheBytes(cSharedMemory* cache, std::string_view key, std::vector<uint8_t>* out) {
  out->clear();
  if (cache == nullptr) return false;
  uint32_t length = 0;
  if (!cache->GetItem(key, nullptr, &length) || length == 0) return false;
  out->resize(length);
  if (!cache->GetItem(key, out->data(), &length)) {
    out->clear();
    return false;
  }
  // The second call sets the length anew, so an item that shrank meanwhile is trimmed to its real
  // size.
  out->resize(length);
  return true;
}

void WriteCacheString(SignerCacheHolder* cache, std::string_view key, std::string_view value) {
  cSharedMemory* c = &cache->GetOrCreate();
  // AddItem refuses an existing key, so the old item goes first. It stays gone even when the value
  // is empty or sealing the password fails.
  if (c->HasItem(key)) c->DeleteItem(key);
  if (value.empty()) return;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value.data()),
                                       value.size());
  if (key == kKeyPasswd) {
    std::vector<uint8_t> sealed;
    // A password that cannot be protected is not remembered at all.
    if (!plat::CryptProtectData(bytes, &sealed)) return;
    c->AddItem(key, static_cast<uint32_t>(sealed.size()), sealed.data());
    return;
  }
  c->AddItem(key, static_cast<uint32_t>(bytes.size()), bytes.data());
}

void SaveSignerToCache(SignerCacheHolder* cache, const CachedSigner& signer) {
  cSharedMemory* c = &cache->GetOrCreate();
  // The WriteCacheString calls below get this same object from GetOrCreate, so this Hold covers
  // them too.
  cSharedMemory::Hold record(*c);
  if (c->HasItem(kKeyMedia)) {
    c->ReplaceIntItem(kKeyMedia, signer.media);
  } else {
    c->AddIntItem(kKeyMedia, signer.media);
  }
  const uint32_t n = static_cast<uint32_t>(signer.certBytes.size());
  if (c->HasItem(kKeyCertBytes)) {
    // The section takes no zero-length data, so an empty certificate is stored as an absent key.
    if (n == 0) {
      c->DeleteItem(kKeyCertBytes);
    } else {
      c->ReplaceItem(kKeyCertBytes, signer.certBytes.data(), n);
    }
  } else if (n > 0) {
    c->AddItem(kKeyCertBytes, n, signer.certBytes.data());
  }
  WriteCacheString(cache, kKeyCertHash, signer.hash);
  WriteCacheString(cache, kKeyPasswd, signer.passwd.view());
  WriteCacheString(cache, kKeyFilePath, signer.filePath);
  WriteCacheString(cache, kKeyFileName, signer.fileName);
}

CachedSigner ReadSignerFromCache(cSharedMemory* cache) {
  CachedSigner out;
  if (cache == nullptr) return out;
  cSharedMemory::Hold record(*cache);
  out.media = ReadCacheInt(cache, kKeyMedia);
  ReadCacheBytes(cache, kKeyCertBytes, &out.certBytes);
  out.hash = ReadCacheString(cache, kKeyCertHash).str();
  out.passwd = ReadCacheString(cache, kKeyPasswd);
  out.filePath = ReadCacheString(cache, kKeyFilePath).str();
  out.fileName = ReadCacheString(cache, kKeyFileName).str();
  return out;
}

}  // namespace fw::sign
