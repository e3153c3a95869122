/*
 * Runs the SHA-1 compression over whole 64-byte blocks, either in portable code or through the SHA
 * instruction path. The dispatcher picks per call, and both take the same state and data.
 */
#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/digest_internal.h"

namespace fw::crypto::internal {

// FIPS 180-4, section 6.1.2, with the message schedule kept in a ring of
// sixteen words.
void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
      if (t >= 16) {
        // The slot being replaced still holds the word from sixteen rounds ago. For t = 16, slots
        // 13, 8, 2 and 0 are combined and slot 0 is overwritten.
        w[t & 15] = Rotl32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      }
      uint32_t f;
      uint32_t k;
      if (t < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        // Majority of three bits: 1, 0, 1 gives 1.
        f = (b & c) | (d & (b | c));
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const uint32_t next = Rotl32(a, 5) + f + e + k + w[t & 15];
      e = d;
      d = c;
      c = Rotl32(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

void Sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
  const CpuFeatures& cpu = ActiveCpuFeatures();
  // The accelerated path is taken only when all three features are reported.
  if (cpu.sha && cpu.sse41 && cpu.ssse3) {
    Sha1BlocksShaNi(state, data, blocks);
  } else {
    Sha1BlocksPortable(state, data, blocks);
  }
}

}  // namespace fw::crypto::internal
