#include "platform/core/ossl_libctx.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/secure_zero.h"

namespace fw::plat {
namespace {

void WipingFree(void* p, const char*, int) {
  if (p == nullptr) return;
  SecureZero(p, malloc_usable_size(p));
  std::free(p);
}

void* WipingMalloc(size_t n, const char*, int) { return std::malloc(n); }

// A block that moves is copied and the old one wiped: realloc would free it
// as it is.
void* WipingRealloc(void* p, size_t n, const char* file, int line) {
  if (p == nullptr) return std::malloc(n);
  if (n == 0) {
    WipingFree(p, file, line);
    return nullptr;
  }
  const size_t old = malloc_usable_size(p);
  if (n <= old) return p;
  void* q = std::malloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(old, n));
  WipingFree(p, file, line);
  return q;
}

// Installed while the platform's statics are made, which is before any of
// its code reaches OpenSSL.
const bool gWiping = CRYPTO_set_mem_functions(WipingMalloc, WipingRealloc, WipingFree) == 1;

class LegacyContext {
 public:
  LegacyContext() : ctx_(OSSL_LIB_CTX_new()) {
    if (ctx_ == nullptr) return;
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    // A missing legacy provider is tolerated, so its load errors must not linger in the thread's
    // queue.
    ERR_clear_error();
  }
  ~LegacyContext() {
    // Providers are unloaded before the context they were loaded into is freed.
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(ctx_);
  }
  LegacyContext(const LegacyContext&) = delete;
  LegacyContext& operator=(const LegacyContext&) = delete;
  OSSL_LIB_CTX* get() const { return ctx_; }

 private:
  OSSL_LIB_CTX* ctx_;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
};

}  // namespace

bool WipesFreedOpensslMemory() { return gWiping; }

OSSL_LIB_CTX* LegacyLibCtx() {
  // Initialization of a local static is thread-safe.
  static LegacyContext ctx;
  return ctx.get();
}

}  // namespace fw::plat
