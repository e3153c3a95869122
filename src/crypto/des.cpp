/*
 * Computes DES and triple DES on 64-bit words and builds CBC and ECB on top. At compile time the
 * standard's tables are folded into combined S-box and permutation lookups, and the build checks
 * the fast bit permutations against the table. At run time a key becomes a DesSchedules, and
 * CryptWord runs a block through its one or three stages. Direction lies wholly in the order of
 * the round keys, so the same rounds encrypt and decrypt. DesCipher builds its schedule on the
 * first Encrypt after a change of key or algorithm; DesBlockCipher builds both directions in
 * SetKey, before its block calls.
 */
#include <array>
#include <cstring>
#include <utility>

#include "crypto/byte_order.h"
#include "crypto/des_block.h"
#include "crypto/des_cipher.h"
#include "crypto/des_internal.h"

namespace fw::crypto {

namespace internal {

namespace {

// FIPS 46-3 tables; bit numbers count from 1 at the most significant bit.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Entry i names the source of output bit i + 1: the leading 16 sends the last output bit of the
// fourth S-box to the top of the word.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The multiples of 8, the parity bits of the key bytes, do not occur here, which is why they have
// no effect on the schedule. The first 28 entries form C, the other 28 form D.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Positions count through C (1 to 28) and then D (29 to 56). The first 24 entries draw only on C
// and the last 24 only on D, so DesKeySchedule must join the halves in that order.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, a full turn of each 28-bit half.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is stored row by row, 4 rows of 16 values, so an entry is found at row * 16 + column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Permute picks bit table[i] of the `inBits`-bit input as output bit i.
constexpr uint64_t Permute(uint64_t x, const uint8_t* table, int outBits, int inBits) {
  uint64_t y = 0;
  // Since table entries count from 1 at the top, entry t is reached by a right shift of inBits -
  // t: in a 64-bit input, 58 means a shift by 6. The first entry ends up as the highest of the
  // outBits result bits.
  for (int i = 0; i < outBits; ++i) y = (y << 1) | ((x >> (inBits - table[i])) & 1);
  return y;
}

// SP tables: S-box j looked up by its 6 input bits (first bit most
// significant), its 4 output bits already through the P permutation.
using SpTables = std::array<std::array<uint32_t, 64>, 8>;
constexpr SpTables MakeSp() {
  SpTables sp{};
  for (int j = 0; j < 8; ++j) {
    for (int x = 0; x < 64; ++x) {
      // The outer two input bits choose the row and the middle four the column. For j = 0 and x =
      // 27 (011011) that is row 1, column 13, so entry 29 of the first box, which is 5.
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      // Box 0 fills the top four bits and box 7 the lowest four. With the other bits zero, the
      // permuted outputs of different boxes never overlap, and F can combine them with XOR.
      const uint64_t s = static_cast<uint64_t>(kS[j][row * 16 + col]) << (28 - 4 * j);
      sp[static_cast<size_t>(j)][static_cast<size_t>(x)] =
          static_cast<uint32_t>(Permute(s, kP, 32, 32));
    }
  }
  return sp;
}
// Only MakeWideSp reads this table; the rounds use the wider one built from it.
alignas(64) constexpr SpTables kSp = MakeSp();

// The initial permutation as five delta swaps between the halves (each its
// own inverse, so the final permutation runs them backwards).
constexpr void SwapBits(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
  // t marks the positions where the two bit groups differ, and flipping those in both words
  // exchanges the groups. With a = 0xf0, b = 0, shift 4 and mask 0x0f0f0f0f, t is 0x0f, so b
  // becomes 0x0f and a becomes 0.
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}
// The order of the swaps and which half comes first both matter, as SwapBits shifts only its first
// argument. A change here needs the mirrored change in FinalPermutation.
constexpr void InitialPermutation(uint32_t& l, uint32_t& r) {
  SwapBits(l, r, 4, 0x0f0f0f0f);
  SwapBits(l, r, 16, 0x0000ffff);
  SwapBits(r, l, 2, 0x33333333);
  SwapBits(r, l, 8, 0x00ff00ff);
  SwapBits(l, r, 1, 0x55555555);
}
constexpr void FinalPermutation(uint32_t& l, uint32_t& r) {
  SwapBits(l, r, 1, 0x55555555);
  SwapBits(r, l, 8, 0x00ff00ff);
  SwapBits(r, l, 2, 0x33333333);
  SwapBits(l, r, 16, 0x0000ffff);
  SwapBits(l, r, 4, 0x0f0f0f0f);
}

// The permutations are linear, so agreeing on every single bit proves the
// swap sequences equal to the tables.
constexpr bool PermutationsMatchTables() {
  uint8_t inverse[64] = {};
  // Turns the table round: kIp[0] is 58, so inverse[57] is 1, meaning that output bit 58 of the
  // final permutation comes from input bit 1.
  for (int i = 0; i < 64; ++i) inverse[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t x = uint64_t{1} << bit;
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    InitialPermutation(l, r);
    if (((uint64_t{l} << 32) | r) != Permute(x, kIp, 64, 64)) return false;
    l = static_cast<uint32_t>(x >> 32);
    r = static_cast<uint32_t>(x);
    FinalPermutation(l, r);
    if (((uint64_t{l} << 32) | r) != Permute(x, inverse, 64, 64)) return false;
  }
  return true;
}
// Evaluated during compilation, so a wrong mask, shift or order in either swap sequence stops the
// build and costs nothing at run time.
static_assert(PermutationsMatchTables());

// The round function. The expansion E feeds S-box j the bits 4j..4j+5 of R
// (bit 0 meaning bit 32): rotated right by 3, R has the even boxes' inputs
// in the low six bits of its four bytes; rotated left by 1, the odd boxes'.
// The halves are kept rotated right by 3 throughout the rounds, so one
// rotation per round lines up both sets, and the tables give their output
// rotated the same way. The tables take a whole byte as index (the top two
// bits do not matter), which saves masking.
using WideSpTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr WideSpTables MakeWideSp() {
  WideSpTables t{};
  for (size_t j = 0; j < 8; ++j) {
    // Masking x with 63 repeats each of the 64 entries four times, once for each value of the two
    // top index bits.
    for (size_t x = 0; x < 256; ++x) t[j][x] = Rotr32(kSp[j][x & 63], 3);
  }
  return t;
}
alignas(64) constexpr WideSpTables kSpR = MakeWideSp();

inline uint32_t F(uint32_t r, uint32_t kEven, uint32_t kOdd) {
  const uint32_t a = r ^ kEven;
  // The stored half is already rotated right by 3, so rotating left by 4 gives the net left
  // rotation by 1 that the odd boxes need. The key words carry box 0 or 1 in the top byte and box
  // 6 or 7 in the lowest, matching the lookups below.
  const uint32_t b = Rotl32(r, 4) ^ kOdd;
  return kSpR[0][a >> 24] ^ kSpR[2][(a >> 16) & 0xff] ^ kSpR[4][(a >> 8) & 0xff] ^
         kSpR[6][a & 0xff] ^ kSpR[1][b >> 24] ^ kSpR[3][(b >> 16) & 0xff] ^
         kSpR[5][(b >> 8) & 0xff] ^ kSpR[7][b & 0xff];
}

// Sixteen rounds and the swap of the halves that ends a DES stage.
inline void Stage(uint32_t& l, uint32_t& r, const uint32_t* k) {
  // Each pass does two rounds and uses four key words. The halves take turns as input and target,
  // so no exchange is needed between rounds.
  for (int i = 0; i < 32; i += 4) {
    l ^= F(r, k[i], k[i + 1]);
    r ^= F(l, k[i + 2], k[i + 3]);
  }
  // A following stage expects its input in this order too, so the swap belongs to each stage and
  // not just to the last one.
  std::swap(l, r);
}

// Between the stages of triple DES the final and the initial permutation
// cancel, so a block is permuted once on the way in and once on the way out.
inline uint64_t CryptWord(const DesSchedules& s, uint64_t x) {
  uint32_t l = static_cast<uint32_t>(x >> 32);
  uint32_t r = static_cast<uint32_t>(x);
  InitialPermutation(l, r);
  // Must come after the initial permutation and be undone before the final one, because F and its
  // tables work on halves in this rotated form.
  l = Rotr32(l, 3);
  r = Rotr32(r, 3);
  Stage(l, r, s.stage[0]);
  // Any stage count other than 3 runs the first stage alone.
  if (s.stages == 3) {
    Stage(l, r, s.stage[1]);
    Stage(l, r, s.stage[2]);
  }
  l = Rotl32(l, 3);
  r = Rotl32(r, 3);
  FinalPermutation(l, r);
  return (uint64_t{l} << 32) | r;
}

}  // namespace

// Unknown identifiers count as DES, in step with SetUpSchedules. DesBlockCipher::KeyBytesFor
// filters them out before calling this.
size_t KeyBytesFor(uint32_t algorithm) {
  switch (algorithm) {
    case kCalg3Des:
      return 24;
    case kCalg3Des112:
      return 16;
    default:
      return 8;
  }
}

void DesKeySchedule(const uint8_t key[8], bool decrypt, uint32_t roundKeys[32]) {
  const uint64_t cd = Permute(LoadBe64(key), kPc1, 56, 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28);
  uint32_t d = static_cast<uint32_t>(cd & 0x0fffffff);
  for (int round = 0; round < 16; ++round) {
    const int n = kShifts[round];
    // Rotates within 28 bits: the right shift brings back the bits pushed past the top, and the
    // mask clears them from their old place. Without the mask they would spill into the joined
    // 56-bit value below. The rotation carries over from round to round.
    c = ((c << n) | (c >> (28 - n))) & 0x0fffffff;
    d = ((d << n) | (d >> (28 - n))) & 0x0fffffff;
    const uint64_t k = Permute((uint64_t{c} << 28) | d, kPc2, 48, 56);
    uint32_t even = 0, odd = 0;
    for (int box = 0; box < 8; box += 2) {
      // Cuts the 48-bit round key into 6-bit groups, first group for box 0. With box = 0 the
      // shifts are 42 and 36, for boxes 0 and 1; with box = 6 they are 6 and 0, for boxes 6 and 7.
      // Each group sits in the low six bits of its byte, where F expects it.
      even = (even << 8) | static_cast<uint32_t>((k >> (42 - 6 * box)) & 63);
      odd = (odd << 8) | static_cast<uint32_t>((k >> (36 - 6 * box)) & 63);
    }
    // For decryption the key of round 0 goes to slot 15, words 30 and 31, so Stage can still walk
    // forwards.
    const int slot = decrypt ? 15 - round : round;
    roundKeys[2 * slot] = even;
    roundKeys[2 * slot + 1] = odd;
  }
}

bool SetUpSchedules(uint32_t algorithm, const uint8_t* key, size_t keyLength, bool decrypt,
                    DesSchedules* s) {
  // Bytes beyond the needed length are ignored, and on failure the schedules are left untouched.
  if (key == nullptr || keyLength < KeyBytesFor(algorithm)) return false;
  if (algorithm != kCalg3Des && algorithm != kCalg3Des112) {
    DesKeySchedule(key, decrypt, s->stage[0]);
    s->stages = 1;
    return true;
  }
  // Encryption is E(K1) D(K2) E(K3); decryption D(K3) E(K2) D(K1). Keying
  // option 2 takes K1 for K3.
  const uint8_t* k3 = algorithm == kCalg3Des ? key + 16 : key;
  // The middle stage runs in the opposite direction to the outer two. If all three keys are equal,
  // the first two stages cancel and the result is that of single DES.
  DesKeySchedule(decrypt ? k3 : key, decrypt, s->stage[0]);
  DesKeySchedule(key + 8, !decrypt, s->stage[1]);
  DesKeySchedule(decrypt ? key : k3, decrypt, s->stage[2]);
  s->stages = 3;
  return true;
}

// The input is loaded whole before anything is stored, so in and out may be the same block.
void CryptBlock(const DesSchedules& s, const uint8_t in[8], uint8_t out[8]) {
  StoreBe64(out, CryptWord(s, LoadBe64(in)));
}

bool CbcEncrypt(ByteBuffer& out, const DesSchedules& s, const uint8_t iv[8], const void* data,
                int32_t length) {
  out.Free();
  // Padding adds up to 8 bytes, so the upper limit keeps the padded size within kMaxLength and
  // within int32_t.
  if (data == nullptr || length < 1 || length > ByteBuffer::kMaxLength - 8) return false;
  const size_t n = static_cast<size_t>(length);
  const size_t whole = n / 8;
  // There is always one block more than the whole ones: 13 bytes give 16, and 16 bytes give 24.
  if (!out.Allocate(static_cast<int32_t>(8 * (whole + 1)))) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  uint8_t* o = out.data();
  uint64_t chain = LoadBe64(iv);
  for (size_t i = 0; i < whole; ++i) {
    chain = CryptWord(s, LoadBe64(in + 8 * i) ^ chain);
    StoreBe64(o + 8 * i, chain);
  }
  // PKCS#5: 1 to 8 pad bytes, each holding the pad length.
  const size_t rest = n - 8 * whole;
  // The block is filled with the pad value first and the remaining data is copied over its start.
  // With 5 bytes left, three bytes of value 3 stay behind them; with none left, the block is eight
  // bytes of value 8.
  uint8_t last[8];
  std::memset(last, static_cast<int>(8 - rest), sizeof(last));
  std::memcpy(last, in + 8 * whole, rest);
  chain = CryptWord(s, LoadBe64(last) ^ chain);
  StoreBe64(o + 8 * whole, chain);
  // The block held the end of the plaintext, so it is wiped from the stack.
  SecureZero(last, sizeof(last));
  return true;
}

bool CbcDecrypt(ByteBuffer& out, const DesSchedules& s, const uint8_t iv[8], const void* data,
                int32_t length) {
  out.Free();
  if (data == nullptr || length < 8 || length % 8 != 0) return false;
  const size_t n = static_cast<size_t>(length);
  const auto* in = static_cast<const uint8_t*>(data);
  // Decrypts into a local buffer that is moved to out only once the padding has passed, so a
  // failed call leaves out empty.
  ByteBuffer plain;
  if (!plain.Allocate(length)) return false;
  uint64_t chain = LoadBe64(iv);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t c = LoadBe64(in + i);
    StoreBe64(plain.data() + i, CryptWord(s, c) ^ chain);
    // The next block is chained to the ciphertext just read, not to the decrypted result.
    chain = c;
  }
  const uint8_t pad = plain.data()[n - 1];
  // With pad at most 8 and n at least 8, n - pad below cannot wrap around.
  if (pad < 1 || pad > 8) return false;
  for (size_t i = n - pad; i < n; ++i) {
    if (plain.data()[i] != pad) return false;
  }
  plain.Truncate(static_cast<int32_t>(n - pad));
  out = std::move(plain);
  return true;
}

}  // namespace internal

DesCipher::~DesCipher() { SecureZero(&schedules_, sizeof(schedules_)); }

void DesCipher::SetAlgorithm(uint32_t algorithm) {
  const uint32_t chosen =
      (algorithm == kCalg3Des || algorithm == kCalg3Des112) ? algorithm : kCalgDes;
  // Schedules built for another algorithm must not be used again; choosing the same one keeps
  // them.
  if (chosen != algorithm_) schedulesReady_ = false;
  algorithm_ = chosen;
}

// The length is not checked against the algorithm here, since that may still change. A key that is
// too short shows up as a false return from Encrypt.
void DesCipher::SetKey(const void* bytes, int32_t length) {
  keyBytes_.Free();
  schedulesReady_ = false;
  SecureZero(&schedules_, sizeof(schedules_));
  if (bytes != nullptr && length >= 1) keyBytes_.Append(bytes, length);
}

bool DesCipher::Encrypt(const void* data, int32_t length) {
  output_.Free();
  if (data == nullptr || length < 1 || keyBytes_.empty()) return false;
  // The schedules depend only on key and algorithm, so they are made once.
  if (!schedulesReady_) {
    if (!internal::SetUpSchedules(algorithm_, keyBytes_.data(), keyBytes_.size(), false,
                                  &schedules_)) {
      return false;
    }
    // Set only after a successful setup, so a failed one is tried again on the next call.
    schedulesReady_ = true;
  }
  return internal::CbcEncrypt(output_, schedules_, kDesCipherIv, data, length);
}

DesBlockCipher::~DesBlockCipher() {
  SecureZero(&enc_, sizeof(enc_));
  SecureZero(&dec_, sizeof(dec_));
}

// Returns 0 for unknown identifiers, where the internal function would answer 8, so that SetKey
// can refuse them.
size_t DesBlockCipher::KeyBytesFor(uint32_t algorithm) {
  switch (algorithm) {
    case kCalgDes:
    case kCalg3Des112:
    case kCalg3Des:
      return internal::KeyBytesFor(algorithm);
    default:
      return 0;
  }
}

// The old key is dropped before the arguments are checked, so a refused call leaves no usable key
// behind. Unlike SetUpSchedules, this takes only the exact length.
bool DesBlockCipher::SetKey(uint32_t algorithm, const uint8_t* key, size_t length) {
  ready_ = false;
  SecureZero(&enc_, sizeof(enc_));
  SecureZero(&dec_, sizeof(dec_));
  const size_t need = KeyBytesFor(algorithm);
  if (need == 0 || key == nullptr || length != need) return false;
  ready_ = internal::SetUpSchedules(algorithm, key, length, false, &enc_) &&
           internal::SetUpSchedules(algorithm, key, length, true, &dec_);
  return ready_;
}

// Needs a successful SetKey first, as ready_ is not consulted here. Because the last cipher block
// is written back to chain, a message may be split between calls: 3 blocks and then 2 give the
// same output as 5 at once.
void DesBlockCipher::EncryptCbc(uint8_t chain[8], const uint8_t* in, uint8_t* out,
                                size_t blocks) const {
  uint64_t c = internal::LoadBe64(chain);
  for (size_t i = 0; i < blocks; ++i) {
    c = internal::CryptWord(enc_, internal::LoadBe64(in + 8 * i) ^ c);
    internal::StoreBe64(out + 8 * i, c);
  }
  internal::StoreBe64(chain, c);
}

void DesBlockCipher::DecryptCbc(uint8_t chain[8], const uint8_t* in, uint8_t* out,
                                size_t blocks) const {
  uint64_t c = internal::LoadBe64(chain);
  for (size_t i = 0; i < blocks; ++i) {
    // Keeps the cipher block before the output is stored; when decrypting in place, that store
    // overwrites it and the next block still needs it.
    const uint64_t x = internal::LoadBe64(in + 8 * i);
    internal::StoreBe64(out + 8 * i, internal::CryptWord(dec_, x) ^ c);
    c = x;
  }
  internal::StoreBe64(chain, c);
}

// Blocks are independent of each other, so there is no chaining value to carry between calls.
void DesBlockCipher::EncryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
  for (size_t i = 0; i < blocks; ++i) {
    internal::StoreBe64(out + 8 * i, internal::CryptWord(enc_, internal::LoadBe64(in + 8 * i)));
  }
}

void DesBlockCipher::DecryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
  for (size_t i = 0; i < blocks; ++i) {
    internal::StoreBe64(out + 8 * i, internal::CryptWord(dec_, internal::LoadBe64(in + 8 * i)));
  }
}

}  // namespace fw::crypto
