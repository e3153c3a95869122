/*
 * Runs the SHA-256 compression over whole 64-byte blocks and adds the result into the eight state
 * words. The portable path works in groups of sixteen rounds over a sixteen-word buffer, which
 * later groups extend in place. The dispatcher chooses between this path and the SHA instruction
 * path on each call.
 */
#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/digest_internal.h"
#include "crypto/sha2_constants.h"

namespace fw::crypto::internal {

namespace {

inline uint32_t BigSigma0(uint32_t x) { return Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22); }
inline uint32_t BigSigma1(uint32_t x) { return Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25); }
// The last term is a shift, not a rotation, so its low bits are dropped. Replacing it with a
// rotation would change every schedule.
inline uint32_t SmallSigma0(uint32_t x) { return Rotr32(x, 7) ^ Rotr32(x, 18) ^ (x >> 3); }
inline uint32_t SmallSigma1(uint32_t x) { return Rotr32(x, 17) ^ Rotr32(x, 19) ^ (x >> 10); }

}  // namespace

// FIPS 180-4, section 6.2.2; eight rounds per step so that the working
// variables rotate by renaming instead of by moves.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, schedule)                                         \
  do {                                                                                            \
    const int j_ = (i);                                                                           \
    if (schedule) {                                                                               \
      w[j_] += SmallSigma1(w[(j_ + 14) & 15]) + w[(j_ + 9) & 15] + SmallSigma0(w[(j_ + 1) & 15]); \
    }                                                                                             \
    const uint32_t t1_ = h + BigSigma1(e) + ((e & f) ^ (~e & g)) + kSha256K[t + j_] + w[j_];      \
    const uint32_t t2_ = BigSigma0(a) + (((a ^ b) & (b ^ c)) ^ b);                                \
    d += t1_;                                                                                     \
    h = t1_ + t2_;                                                                                \
  } while (0)

// Each line moves the names one place to the right, so the variable written as h in one round is
// read as a in the next. After eight lines the names are back in place, and the second half
// repeats the pattern. The macro uses w and t from the surrounding scope.
#define ROUNDS16(S)                            \
  SHA256_ROUND(a, b, c, d, e, f, g, h, 0, S);  \
  SHA256_ROUND(h, a, b, c, d, e, f, g, 1, S);  \
  SHA256_ROUND(g, h, a, b, c, d, e, f, 2, S);  \
  SHA256_ROUND(f, g, h, a, b, c, d, e, 3, S);  \
  SHA256_ROUND(e, f, g, h, a, b, c, d, 4, S);  \
  SHA256_ROUND(d, e, f, g, h, a, b, c, 5, S);  \
  SHA256_ROUND(c, d, e, f, g, h, a, b, 6, S);  \
  SHA256_ROUND(b, c, d, e, f, g, h, a, 7, S);  \
  SHA256_ROUND(a, b, c, d, e, f, g, h, 8, S);  \
  SHA256_ROUND(h, a, b, c, d, e, f, g, 9, S);  \
  SHA256_ROUND(g, h, a, b, c, d, e, f, 10, S); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, 11, S); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, 12, S); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, 13, S); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, 14, S); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, 15, S);

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    {
      // The round macro reads t by name to index the constants. The first group uses the message
      // words as loaded, so it runs without the schedule.
      constexpr int t = 0;
      ROUNDS16(false);
    }
    // These three groups start at 16, 32 and 48. Each round first updates its own slot, which
    // still holds the word from sixteen rounds back: round 16 adds terms from slots 14, 9 and 1 to
    // slot 0. Slots must be updated in ascending order, since later ones read the new values.
    for (int t = 16; t < 64; t += 16) {
      ROUNDS16(true);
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

#undef SHA256_ROUND
#undef ROUNDS16

void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  const CpuFeatures& cpu = ActiveCpuFeatures();
  // All three features must be reported; otherwise the portable path runs.
  if (cpu.sha && cpu.sse41 && cpu.ssse3) {
    Sha256BlocksShaNi(state, data, blocks);
  } else {
    Sha256BlocksPortable(state, data, blocks);
  }
}

}  // namespace fw::crypto::internal
