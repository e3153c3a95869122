/*
 * Turns a context handle into the RSA private key that decrypts for it, taken from the context's
 * own ephemeral pairs or from its stored container, and hands it out only after the algorithm
 * check and any user prompt.
 */
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_internal.h"

namespace fw::plat::crypt_internal {

bool DecryptionKey(HCryptProv prov, uint32_t keySpec, SharedPkey* out) {
  std::shared_ptr<ProvState> state = LookupProv(prov);
  if (state == nullptr) return false;
  if (keySpec == crypt::kAtSignature) return Fail(err::kNteBadKey);
  if (keySpec != crypt::kAtKeyExchange) return Fail(err::kNteNoKey);
  KeyPair pair;
  if (state->verifyContext) {
    std::lock_guard<std::mutex> lock(state->mu);
    auto it = state->ephemeral.find(keySpec);
    if (it == state->ephemeral.end()) return Fail(err::kNteNoKey);
    pair = it->second;
  } else if (uint32_t e = StoreGetKey(state->storage, state->container, keySpec, true, &pair);
             e != 0) {
    return Fail(e);
  }
  // A DSA or EC key only signs, and not the RSA way.
  if (EVP_PKEY_get_base_id(pair.pkey.get()) != EVP_PKEY_RSA) return Fail(err::kNteBadAlgid);
  // Asking comes last, so nobody is prompted for a key that would be refused anyway; AskKeyUse has
  // already set the error.
  if ((pair.flags & crypt::kCryptUserProtected) != 0 && !AskKeyUse(state->container, "decrypt")) {
    return false;
  }
  *out = pair.pkey;
  return true;
}

}  // namespace fw::plat::crypt_internal
