/*
 * Moves a signer between an engine's fields and the shared section, one item for each field. A
 * read asks for the item's length first and then fetches it into a buffer of that size; with a
 * null cache it answers as if the item were absent. Writes go through GetOrCreate, so the first
 * write also creates the cache object. The password takes a detour in both directions, picked by
 * comparing the key: it is protected before it is stored and unprotected after it is read.
 */
#include "sign/signer_cache.h"

#include "platform/crypt/crypt_protect.h"

namespace fw::sign {

SignerCacheHolder::SignerCacheHolder() = default;
SignerCacheHolder::~SignerCacheHolder() = default;

SignerCache& SignerCacheHolder::GetOrCreate() {
  if (!cache_) cache_ = std::make_unique<SignerCache>();
  return *cache_;
}

void SignerCacheHolder::Reset() { cache_.reset(); }

int32_t ReadCacheInt(cSharedMemory* cache, std::string_view key) {
  if (cache == nullptr || !cache->HasItem(key)) return -1;
  return cache->GetIntItem(key, -1);
}

SecretText ReadCacheString(cSharedMemory* cache, std::string_view key) {
  if (cache == nullptr) return SecretText();
  uint32_t length = 0;
  if (!cache->GetItem(key, nullptr, &length) || length == 0) return SecretText();
  // The buffer starts zeroed and two bytes longer than the item; the resize below cuts it to the
  // length that stands after the second call.
  plat::SecureBytes data(length + 2, 0);
  if (!cache->GetItem(key, data.data(), &length)) return SecretText();
  data.resize(length);
  // The protected form is binary and may contain zero bytes, so it must be unprotected before the
  // cut at the first NUL.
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
  out->resize(length);
  return true;
}

void WriteCacheString(SignerCacheHolder* cache, std::string_view key, std::string_view value) {
  cSharedMemory* c = &cache->GetOrCreate();
  // The old item goes before the new value is looked at, so an empty value or a password that
  // fails to be protected leaves no stale item behind.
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
  if (c->HasItem(kKeyMedia)) {
    c->ReplaceIntItem(kKeyMedia, signer.media);
  } else {
    c->AddIntItem(kKeyMedia, signer.media);
  }
  const uint32_t n = static_cast<uint32_t>(signer.certBytes.size());
  if (c->HasItem(kKeyCertBytes)) {
    // Without certificate bytes the item is removed, and a later takeover, which asks for these
    // bytes first, finds no signer.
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

}  // namespace fw::sign
