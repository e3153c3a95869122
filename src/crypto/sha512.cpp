#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/digest_internal.h"
#include "crypto/sha2_constants.h"

namespace fw::crypto::internal {

// FIPS 180-4, section 6.4.2, laid out like the SHA-256 rounds.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                      \
  do {                                                                               \
    const int j_ = (i);                                                              \
    if (t + j_ >= 16) {                                                              \
      const uint64_t x1_ = w[(j_ + 14) & 15];                                        \
      const uint64_t x0_ = w[(j_ + 1) & 15];                                         \
      w[j_] += (Rotr64(x1_, 19) ^ Rotr64(x1_, 61) ^ (x1_ >> 6)) + w[(j_ + 9) & 15] + \
               (Rotr64(x0_, 1) ^ Rotr64(x0_, 8) ^ (x0_ >> 7));                       \
    }                                                                                \
    const uint64_t t1_ = h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) +       \
                         ((e & f) ^ (~e & g)) + kSha512K[t + j_] + w[j_];            \
    const uint64_t t2_ =                                                             \
        (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) ^ (c & (a ^ b))); \
    d += t1_;                                                                        \
    h = t1_ + t2_;                                                                   \
  } while (0)

namespace {

// The rounds are compiled twice: as they stand, and inside a function that
// may use BMI2's rotate-without-flags.
__attribute__((always_inline)) inline void Sha512Body(uint64_t state[8], const uint8_t* data,
                                                      size_t blocks) {
  for (; blocks > 0; --blocks, data += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe64(data + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 80; t += 16) {
      SHA512_ROUND(a, b, c, d, e, f, g, h, 0);
      SHA512_ROUND(h, a, b, c, d, e, f, g, 1);
      SHA512_ROUND(g, h, a, b, c, d, e, f, 2);
      SHA512_ROUND(f, g, h, a, b, c, d, e, 3);
      SHA512_ROUND(e, f, g, h, a, b, c, d, 4);
      SHA512_ROUND(d, e, f, g, h, a, b, c, 5);
      SHA512_ROUND(c, d, e, f, g, h, a, b, 6);
      SHA512_ROUND(b, c, d, e, f, g, h, a, 7);
      SHA512_ROUND(a, b, c, d, e, f, g, h, 8);
      SHA512_ROUND(h, a, b, c, d, e, f, g, 9);
      SHA512_ROUND(g, h, a, b, c, d, e, f, 10);
      SHA512_ROUND(f, g, h, a, b, c, d, e, 11);
      SHA512_ROUND(e, f, g, h, a, b, c, d, 12);
      SHA512_ROUND(d, e, f, g, h, a, b, c, 13);
      SHA512_ROUND(c, d, e, f, g, h, a, b, 14);
      SHA512_ROUND(b, c, d, e, f, g, h, a, 15);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace

#undef SHA512_ROUND

void Sha512BlocksPortable(uint64_t state[8], const uint8_t* data, size_t blocks) {
  Sha512Body(state, data, blocks);
}

#if defined(__x86_64__)
__attribute__((target("avx2,bmi2"))) void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data,
                                                           size_t blocks) {
  Sha512Body(state, data, blocks);
}
#else
void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data, size_t blocks) {
  Sha512Body(state, data, blocks);
}
#endif

void Sha512Blocks(uint64_t state[8], const uint8_t* data, size_t blocks) {
  const CpuFeatures& cpu = ActiveCpuFeatures();
  if (cpu.avx2 && cpu.bmi2) {
    Sha512BlocksAvx2(state, data, blocks);
  } else {
    Sha512BlocksPortable(state, data, blocks);
  }
}

}  // namespace fw::crypto::internal
