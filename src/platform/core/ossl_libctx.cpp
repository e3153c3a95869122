/*
 * Holds one separate OpenSSL context with the default and legacy providers loaded, shared by all
 * callers.
 */
#include "platform/core/ossl_libctx.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace fw::plat {
namespace {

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

OSSL_LIB_CTX* LegacyLibCtx() {
  // Initialization of a local static is thread-safe.
  static LegacyContext ctx;
  return ctx.get();
}

}  // namespace fw::plat
