// SHA-1 and SHA-256 with the x86 SHA extensions, SHA-512 with AVX2. Each function carries its
// own target attribute, so the rest of the build stays portable; the callers
// check ActiveCpuFeatures first.
#include "crypto/digest_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "crypto/sha2_constants.h"

namespace fw::crypto::internal {

#define FW_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))

// One group of four SHA-1 rounds. `e_in` carries E plus the message words
// into sha1rnds4; the next group's E comes from this group's ABCD.
#define SHA1_ROUNDS4(e_in, e_out, msg, fn) \
  e_in = _mm_sha1nexte_epu32(e_in, msg);   \
  e_out = abcd;                            \
  abcd = _mm_sha1rnds4_epu32(abcd, e_in, fn)

FW_TARGET_SHA void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data, size_t blocks) {
  const __m128i kMask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i e0Save = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), kMask);
    __m128i m1 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), kMask);
    __m128i m2 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), kMask);
    __m128i m3 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), kMask);

    // Rounds 0-3.
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Rounds 4-7.
    SHA1_ROUNDS4(e1, e0, m1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    // Rounds 8-11.
    SHA1_ROUNDS4(e0, e1, m2, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    // Rounds 12-15.
    m0 = _mm_sha1msg2_epu32(m0, m3);
    SHA1_ROUNDS4(e1, e0, m3, 0);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    // Rounds 16-19.
    m1 = _mm_sha1msg2_epu32(m1, m0);
    SHA1_ROUNDS4(e0, e1, m0, 0);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    // Rounds 20-23.
    m2 = _mm_sha1msg2_epu32(m2, m1);
    SHA1_ROUNDS4(e1, e0, m1, 1);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    // Rounds 24-27.
    m3 = _mm_sha1msg2_epu32(m3, m2);
    SHA1_ROUNDS4(e0, e1, m2, 1);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    // Rounds 28-31.
    m0 = _mm_sha1msg2_epu32(m0, m3);
    SHA1_ROUNDS4(e1, e0, m3, 1);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    // Rounds 32-35.
    m1 = _mm_sha1msg2_epu32(m1, m0);
    SHA1_ROUNDS4(e0, e1, m0, 1);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    // Rounds 36-39.
    m2 = _mm_sha1msg2_epu32(m2, m1);
    SHA1_ROUNDS4(e1, e0, m1, 1);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    // Rounds 40-43.
    m3 = _mm_sha1msg2_epu32(m3, m2);
    SHA1_ROUNDS4(e0, e1, m2, 2);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    // Rounds 44-47.
    m0 = _mm_sha1msg2_epu32(m0, m3);
    SHA1_ROUNDS4(e1, e0, m3, 2);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    // Rounds 48-51.
    m1 = _mm_sha1msg2_epu32(m1, m0);
    SHA1_ROUNDS4(e0, e1, m0, 2);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    // Rounds 52-55.
    m2 = _mm_sha1msg2_epu32(m2, m1);
    SHA1_ROUNDS4(e1, e0, m1, 2);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    // Rounds 56-59.
    m3 = _mm_sha1msg2_epu32(m3, m2);
    SHA1_ROUNDS4(e0, e1, m2, 2);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    // Rounds 60-63.
    m0 = _mm_sha1msg2_epu32(m0, m3);
    SHA1_ROUNDS4(e1, e0, m3, 3);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    // Rounds 64-67.
    m1 = _mm_sha1msg2_epu32(m1, m0);
    SHA1_ROUNDS4(e0, e1, m0, 3);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    // Rounds 68-71.
    m2 = _mm_sha1msg2_epu32(m2, m1);
    SHA1_ROUNDS4(e1, e0, m1, 3);
    m3 = _mm_xor_si128(m3, m1);
    // Rounds 72-75.
    m3 = _mm_sha1msg2_epu32(m3, m2);
    SHA1_ROUNDS4(e0, e1, m2, 3);
    // Rounds 76-79.
    SHA1_ROUNDS4(e1, e0, m3, 3);

    e0 = _mm_sha1nexte_epu32(e0, e0Save);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef SHA1_ROUNDS4

// Four SHA-256 rounds on the message words `msg` (already in register
// order). sha256rnds2 does two rounds; the upper half of the sums follows
// after the shuffle.
#define SHA256_ROUNDS4(msg, k)                                                             \
  do {                                                                                     \
    __m128i wk_ = _mm_add_epi32(msg, _mm_load_si128(reinterpret_cast<const __m128i*>(k))); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, wk_);                                   \
    wk_ = _mm_shuffle_epi32(wk_, 0x0E);                                                    \
    state0 = _mm_sha256rnds2_epu32(state0, state1, wk_);                                   \
  } while (0)

// Message schedule step: `next` (W[t+4..t+7] after msg1) gets the words that
// depend on `prev` and `cur`.
#define SHA256_SCHEDULE(next, prev, cur)                     \
  next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)); \
  next = _mm_sha256msg2_epu32(next, cur)

FW_TARGET_SHA void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
  const __m128i kMask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const uint32_t* k = kSha256K;
  // State words go into the ABEF / CDGH register layout sha256rnds2 wants.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i save0 = state0;
    const __m128i save1 = state1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), kMask);
    __m128i m1 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), kMask);
    __m128i m2 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), kMask);
    __m128i m3 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), kMask);

    SHA256_ROUNDS4(m0, k + 0);
    SHA256_ROUNDS4(m1, k + 4);
    m0 = _mm_sha256msg1_epu32(m0, m1);
    SHA256_ROUNDS4(m2, k + 8);
    m1 = _mm_sha256msg1_epu32(m1, m2);
    SHA256_ROUNDS4(m3, k + 12);
    SHA256_SCHEDULE(m0, m2, m3);
    m2 = _mm_sha256msg1_epu32(m2, m3);
    SHA256_ROUNDS4(m0, k + 16);
    SHA256_SCHEDULE(m1, m3, m0);
    m3 = _mm_sha256msg1_epu32(m3, m0);
    SHA256_ROUNDS4(m1, k + 20);
    SHA256_SCHEDULE(m2, m0, m1);
    m0 = _mm_sha256msg1_epu32(m0, m1);
    SHA256_ROUNDS4(m2, k + 24);
    SHA256_SCHEDULE(m3, m1, m2);
    m1 = _mm_sha256msg1_epu32(m1, m2);
    SHA256_ROUNDS4(m3, k + 28);
    SHA256_SCHEDULE(m0, m2, m3);
    m2 = _mm_sha256msg1_epu32(m2, m3);
    SHA256_ROUNDS4(m0, k + 32);
    SHA256_SCHEDULE(m1, m3, m0);
    m3 = _mm_sha256msg1_epu32(m3, m0);
    SHA256_ROUNDS4(m1, k + 36);
    SHA256_SCHEDULE(m2, m0, m1);
    m0 = _mm_sha256msg1_epu32(m0, m1);
    SHA256_ROUNDS4(m2, k + 40);
    SHA256_SCHEDULE(m3, m1, m2);
    m1 = _mm_sha256msg1_epu32(m1, m2);
    SHA256_ROUNDS4(m3, k + 44);
    SHA256_SCHEDULE(m0, m2, m3);
    m2 = _mm_sha256msg1_epu32(m2, m3);
    SHA256_ROUNDS4(m0, k + 48);
    SHA256_SCHEDULE(m1, m3, m0);
    m3 = _mm_sha256msg1_epu32(m3, m0);
    SHA256_ROUNDS4(m1, k + 52);
    SHA256_SCHEDULE(m2, m0, m1);
    SHA256_ROUNDS4(m2, k + 56);
    SHA256_SCHEDULE(m3, m1, m2);
    SHA256_ROUNDS4(m3, k + 60);

    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef SHA256_ROUNDS4
#undef SHA256_SCHEDULE
#undef FW_TARGET_SHA

// SHA-512 with its message schedule in AVX2 registers, two blocks at a time:
// each 128-bit lane holds two consecutive schedule words, the low lane of the
// first block, the high lane of the second. The schedule words plus round
// constants go to the stack; the scalar rounds (with BMI2 rotates) read them.
#define FW_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))

#define SHA512_RORQ(x, n) _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - (n)))

// W[t..t+1] for t = 2 * (m + j), where m is a multiple of 8, from the ring x.
#define SHA512_SCHEDULE(j)                                                                       \
  do {                                                                                           \
    const __m256i w15 = _mm256_alignr_epi8(x[((j) + 1) & 7], x[(j)&7], 8);                       \
    const __m256i w7 = _mm256_alignr_epi8(x[((j) + 5) & 7], x[((j) + 4) & 7], 8);                \
    const __m256i w2 = x[((j) + 7) & 7];                                                         \
    const __m256i s0 =                                                                           \
        _mm256_xor_si256(_mm256_xor_si256(SHA512_RORQ(w15, 1), _mm256_shuffle_epi8(w15, kRor8)), \
                         _mm256_srli_epi64(w15, 7));                                             \
    const __m256i s1 = _mm256_xor_si256(                                                         \
        _mm256_xor_si256(SHA512_RORQ(w2, 19), SHA512_RORQ(w2, 61)), _mm256_srli_epi64(w2, 6));   \
    x[(j)&7] = _mm256_add_epi64(_mm256_add_epi64(x[(j)&7], s0), _mm256_add_epi64(w7, s1));       \
    const __m256i k = _mm256_broadcastsi128_si256(                                               \
        _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * (m + (j)))));             \
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * (m + (j))),                           \
                       _mm256_add_epi64(x[(j)&7], k));                                           \
  } while (0)

// One round; `wkt` is W[t] + K[t]. Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)),
// and b ^ c is the a ^ b of the round before, so each round hands its a ^ b
// on (`ab` in, `abNext` out).
#define SHA512_WK_ROUND(a, b, c, d, e, f, g, h, wkt, ab, abNext)                                \
  do {                                                                                          \
    abNext = a ^ b;                                                                             \
    const uint64_t s0_ = (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((abNext & ab) ^ b); \
    h += (wkt) + (e & f) + (~e & g);                                                            \
    h += Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41);                                         \
    d += h;                                                                                     \
    h += s0_;                                                                                   \
  } while (0)

namespace {

inline constexpr uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace

// Eight rounds on W[t] + K[t] at w[4 * (t / 2) + t % 2] (w points at round
// t0's word and its block's lane); SCHED(j) runs between every two rounds:
// either a schedule step or nothing.
#define SHA512_ROUNDS8(w, S0, S1, S2, S3)                   \
  SHA512_WK_ROUND(a, b, c, d, e, f, g, h, (w)[0], m0, m1);  \
  SHA512_WK_ROUND(h, a, b, c, d, e, f, g, (w)[1], m1, m0);  \
  S0;                                                       \
  SHA512_WK_ROUND(g, h, a, b, c, d, e, f, (w)[4], m0, m1);  \
  SHA512_WK_ROUND(f, g, h, a, b, c, d, e, (w)[5], m1, m0);  \
  S1;                                                       \
  SHA512_WK_ROUND(e, f, g, h, a, b, c, d, (w)[8], m0, m1);  \
  SHA512_WK_ROUND(d, e, f, g, h, a, b, c, (w)[9], m1, m0);  \
  S2;                                                       \
  SHA512_WK_ROUND(c, d, e, f, g, h, a, b, (w)[12], m0, m1); \
  SHA512_WK_ROUND(b, c, d, e, f, g, h, a, (w)[13], m1, m0); \
  S3

#define SHA512_LOAD_STATE()                               \
  a = state[0], b = state[1], c = state[2], d = state[3]; \
  e = state[4], f = state[5], g = state[6], h = state[7]; \
  m0 = b ^ c

#define SHA512_ADD_STATE() \
  state[0] += a;           \
  state[1] += b;           \
  state[2] += c;           \
  state[3] += d;           \
  state[4] += e;           \
  state[5] += f;           \
  state[6] += g;           \
  state[7] += h

FW_TARGET_AVX2 void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data, size_t blocks) {
  // Reverses the bytes of each 64-bit word.
  const __m256i kSwap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                        10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  // Rotates each 64-bit word right by one byte.
  const __m256i kRor8 = _mm256_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1, 8, 15,
                                        14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1);
  alignas(32) uint64_t wk[80 * 2];
  uint64_t a, b, c, d, e, f, g, h, m0, m1;
  while (blocks > 0) {
    // A lone last block is scheduled twice and its copy ignored.
    const uint8_t* second = blocks >= 2 ? data + 128 : data;
    __m256i x[8];
    for (int i = 0; i < 8; ++i) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
      x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), kSwap);
      const __m256i k = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * i)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * i), _mm256_add_epi64(x[i], k));
    }
    // The first block's rounds run alongside the schedule of both blocks,
    // each sixteen rounds on the words that the sixteen before produced.
    SHA512_LOAD_STATE();
    for (int m = 8; m < 40; m += 8) {
      const uint64_t* w = wk + 4 * (m - 8);
      SHA512_ROUNDS8(w, SHA512_SCHEDULE(0), SHA512_SCHEDULE(1), SHA512_SCHEDULE(2),
                     SHA512_SCHEDULE(3));
      SHA512_ROUNDS8(w + 16, SHA512_SCHEDULE(4), SHA512_SCHEDULE(5), SHA512_SCHEDULE(6),
                     SHA512_SCHEDULE(7));
    }
    SHA512_ROUNDS8(wk + 128, (void)0, (void)0, (void)0, (void)0);
    SHA512_ROUNDS8(wk + 144, (void)0, (void)0, (void)0, (void)0);
    SHA512_ADD_STATE();
    if (blocks < 2) break;
    // The second block's words are all ready.
    SHA512_LOAD_STATE();
    for (int t = 0; t < 80; t += 16) {
      SHA512_ROUNDS8(wk + 2 * t + 2, (void)0, (void)0, (void)0, (void)0);
      SHA512_ROUNDS8(wk + 2 * t + 18, (void)0, (void)0, (void)0, (void)0);
    }
    SHA512_ADD_STATE();
    data += 256;
    blocks -= 2;
  }
  _mm256_zeroupper();
}

#undef SHA512_RORQ
#undef SHA512_SCHEDULE
#undef SHA512_WK_ROUND
#undef SHA512_ROUNDS8
#undef SHA512_LOAD_STATE
#undef SHA512_ADD_STATE
#undef FW_TARGET_AVX2

}  // namespace fw::crypto::internal

#else  // !__x86_64__

namespace fw::crypto::internal {

// Without the x86 extensions the accelerated entry points are the portable
// code; ActiveCpuFeatures never selects them anyway.
void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data, size_t blocks) {
  Sha1BlocksPortable(state, data, blocks);
}
void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
  Sha256BlocksPortable(state, data, blocks);
}
void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data, size_t blocks) {
  Sha512BlocksPortable(state, data, blocks);
}

}  // namespace fw::crypto::internal

#endif
