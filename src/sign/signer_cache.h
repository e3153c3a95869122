// sign::SignerCache and its holder: the signer cache that lets one control
// object take over the signer another one selected.
//
// The engine holds a SignerCacheHolder from construction; the cache itself
// is created on first use (SelectSignerEx2) and released with the engine,
// before anything else the engine owns.
#pragma once

#include <memory>

namespace fw::sign {

// SignerCache: the cache object of one engine. Its contents (the shared
// region and what it records) belong to the signing operations.
class SignerCache {
 public:
  SignerCache();
  ~SignerCache();
  SignerCache(const SignerCache&) = delete;
  SignerCache& operator=(const SignerCache&) = delete;
};

// SignerCacheHolder owns at most one SignerCache.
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

 private:
  std::unique_ptr<SignerCache> cache_;
};

}  // namespace fw::sign
