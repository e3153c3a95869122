/*
 * Runs the SHA-512 compression over whole 128-byte blocks and adds the result into eight 64-bit
 * state words. The portable path mirrors the SHA-256 structure with wider words, other rotation
 * counts and eighty rounds. The dispatcher sends the call to an AVX2 path when the processor
 * features allow it.
 */
#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/digest_internal.h"
#include "crypto/sha2_constants.h"

namespace fw::crypto::internal {

// FIPS 180-4, section 6.4.2, laid out like the SHA-256 rounds.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i, schedule)                            \
  do {                                                                               \
    const int j_ = (i);                                                              \
    if (schedule) {                                                                  \
      const uint64_t x1_ = w[(j_ + 14) & 15];                                        \
      const uint64_t x0_ = w[(j_ + 1) & 15];                                         \
      w[j_] += (Rotr64(x1_, 19) ^ Rotr64(x1_, 61) ^ (x1_ >> 6)) + w[(j_ + 9) & 15] + \
               (Rotr64(x0_, 1) ^ Rotr64(x0_, 8) ^ (x0_ >> 7));                       \
    }                                                                                \
    const uint64_t t1_ = h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) +       \
                         ((e & f) ^ (~e & g)) + kSha512K[t + j_] + w[j_];            \
    const uint64_t t2_ =                                                             \
        (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + (((a ^ b) & (b ^ c)) ^ b); \
    d += t1_;                                                                        \
    h = t1_ + t2_;                                                                   \
  } while (0)

// The names rotate instead of the values: a round writes its new a into the variable passed as h
// and its new e into the one passed as d. The next line's argument order relies on that, so lines
// can be neither dropped nor swapped.
#define ROUNDS16(S)                            \
  SHA512_ROUND(a, b, c, d, e, f, g, h, 0, S);  \
  SHA512_ROUND(h, a, b, c, d, e, f, g, 1, S);  \
  SHA512_ROUND(g, h, a, b, c, d, e, f, 2, S);  \
  SHA512_ROUND(f, g, h, a, b, c, d, e, 3, S);  \
  SHA512_ROUND(e, f, g, h, a, b, c, d, 4, S);  \
  SHA512_ROUND(d, e, f, g, h, a, b, c, 5, S);  \
  SHA512_ROUND(c, d, e, f, g, h, a, b, 6, S);  \
  SHA512_ROUND(b, c, d, e, f, g, h, a, 7, S);  \
  SHA512_ROUND(a, b, c, d, e, f, g, h, 8, S);  \
  SHA512_ROUND(h, a, b, c, d, e, f, g, 9, S);  \
  SHA512_ROUND(g, h, a, b, c, d, e, f, 10, S); \
  SHA512_ROUND(f, g, h, a, b, c, d, e, 11, S); \
  SHA512_ROUND(e, f, g, h, a, b, c, d, 12, S); \
  SHA512_ROUND(d, e, f, g, h, a, b, c, 13, S); \
  SHA512_ROUND(c, d, e, f, g, h, a, b, 14, S); \
  SHA512_ROUND(b, c, d, e, f, g, h, a, 15, S);

void Sha512BlocksPortable(uint64_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 128) {
    uint64_t w[16];
    // Sixteen big-endian words of eight bytes make up the 128-byte block; the bytes 00 to 07 in
    // sequence load as 0x0001020304050607.
    for (int i = 0; i < 16; ++i) w[i] = LoadBe64(data + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    {
      // A constant t of 0 serves the constant lookup in the first sixteen rounds, which take the
      // loaded words unchanged.
      constexpr int t = 0;
      ROUNDS16(false);
    }
    // Four groups start at 16, 32, 48 and 64, so the last constant used is number 64 + 15 = 79.
    // Every group rewrites all sixteen words of w in place.
    for (int t = 16; t < 80; t += 16) {
      ROUNDS16(true);
    }
    // The sums wrap modulo 2^64 and become the starting values of the next block, so blocks must
    // be processed in message order.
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

#undef SHA512_ROUND
#undef ROUNDS16

void Sha512Blocks(uint64_t state[8], const uint8_t* data, size_t blocks) {
  const CpuFeatures& cpu = ActiveCpuFeatures();
  // Both features are required, as AVX2 alone does not select the faster path.
  if (cpu.avx2 && cpu.bmi2) {
    Sha512BlocksAvx2(state, data, blocks);
  } else {
    Sha512BlocksPortable(state, data, blocks);
  }
}

}  // namespace fw::crypto::internal
