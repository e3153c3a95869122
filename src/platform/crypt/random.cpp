/*
 * Fills a buffer from OpenSSL's generator, whose int length makes larger requests go in pieces.
 */
#include "platform/crypt/random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "platform/core/last_error.h"

namespace fw::plat {

bool GenRandom(uint8_t* out, size_t size) {
  // Size 0 succeeds even with a null pointer.
  if (out == nullptr && size != 0) return Fail(err::kInvalidParameter);
  size_t done = 0;
  while (done < size) {
    const size_t chunk = size - done < INT_MAX ? size - done : INT_MAX;
    if (RAND_bytes(out + done, static_cast<int>(chunk)) != 1) {
      // This clears pieces already filled too.
      std::memset(out, 0, size);
      return Fail(err::kNteFail);
    }
    done += chunk;
  }
  return true;
}

}  // namespace fw::plat
