#include "platform/crypt/random.h"

#include <climits>
#include <cstring>

#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {
namespace {

// One context without a container serves every request of the process; it
// is never released, since callers may draw random bytes while the process
// exits.
HCRYPTPROV RandomProvider() {
  static const HCRYPTPROV prov = [] {
    HCRYPTPROV h = 0;
    if (!CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
      h = 0;
    }
    return h;
  }();
  return prov;
}

}  // namespace

bool GenRandom(uint8_t* out, size_t size) {
  if (out == nullptr && size != 0) return Fail(err::kInvalidParameter);
  const HCRYPTPROV prov = RandomProvider();
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = size - done < 0x10000000 ? static_cast<DWORD>(size - done) : 0x10000000;
    if (prov == 0 || !CryptGenRandom(prov, chunk, out + done)) {
      std::memset(out, 0, size);
      return Fail(err::kNteFail);
    }
    done += chunk;
  }
  return true;
}

}  // namespace fw::plat
