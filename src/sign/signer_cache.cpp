#include "sign/signer_cache.h"

namespace fw::sign {

SignerCache::SignerCache() = default;
SignerCache::~SignerCache() = default;

SignerCacheHolder::SignerCacheHolder() = default;
SignerCacheHolder::~SignerCacheHolder() = default;

SignerCache& SignerCacheHolder::GetOrCreate() {
  if (!cache_) cache_ = std::make_unique<SignerCache>();
  return *cache_;
}

void SignerCacheHolder::Reset() { cache_.reset(); }

}  // namespace fw::sign
