/*
 * Computes MD5, SHA-1, SHA-256 and SHA-512 digests of data that arrives in pieces of any size. The
 * four contexts share one scheme: Update passes bytes through Absorb, which hands full blocks to
 * the algorithm's block function and keeps the remainder, and Final lets Pad close the message
 * before writing out the state. Between calls a context holds less than one full block, which Pad
 * relies on. Final ends with Reset, so the context can then take a new message.
 */
#include "crypto/digest.h"

#include <algorithm>
#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/digest_internal.h"

namespace fw::crypto {

namespace {

using namespace internal;

// Absorb feeds bytes through a block buffer: whole blocks of the input go to
// the block function straight from the caller's memory.
template <size_t kBlock, typename Blocks>
void Absorb(uint8_t (&block)[kBlock], size_t& held, uint64_t& total, const void* data,
            size_t length, Blocks blocks) {
  // An empty update returns before data is touched, so a null pointer is fine with length 0.
  if (length == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  total += length;
  if (held > 0) {
    // Tops up the partial block first, because the blocks must be processed in message order. With
    // 60 of 64 bytes held and 10 arriving, 4 complete the block and 6 are left for the code below.
    const size_t take = std::min(kBlock - held, length);
    std::memcpy(block + held, p, take);
    held += take;
    p += take;
    length -= take;
    if (held < kBlock) return;
    // A block is processed as soon as it is full, even if no more input follows, so held never
    // stays at kBlock.
    blocks(block, 1);
    held = 0;
  }
  if (length >= kBlock) {
    const size_t whole = length / kBlock;
    blocks(p, whole);
    p += whole * kBlock;
    length -= whole * kBlock;
  }
  // Nothing is held at this point, so the remainder goes to the start of the block.
  if (length > 0) {
    std::memcpy(block, p, length);
    held = length;
  }
}

// Pad appends 0x80, zeros and the message length in bits (kLenBytes bytes,
// big- or little-endian), spilling into a second block when the length does
// not fit behind the data.
template <size_t kBlock, size_t kLenBytes, bool kBigEndian, typename Blocks>
void Pad(uint8_t (&block)[kBlock], size_t held, uint64_t total, Blocks blocks) {
  // There is always room for this byte, since held is below kBlock.
  block[held++] = 0x80;
  // With 64-byte blocks and an 8-byte length, 55 held bytes become 56 and the length still fits;
  // 56 become 57 and a second block is needed.
  if (held > kBlock - kLenBytes) {
    std::memset(block + held, 0, kBlock - held);
    blocks(block, 1);
    held = 0;
  }
  std::memset(block + held, 0, kBlock - held);
  const uint64_t bitsLow = total << 3;
  // Multiplying the byte count by 8 pushes its top three bits out of bitsLow. They are kept here
  // and stored only when the length field has 16 bytes.
  const uint64_t bitsHigh = total >> 61;
  if constexpr (kBigEndian) {
    StoreBe64(block + kBlock - 8, bitsLow);
    if constexpr (kLenBytes == 16) StoreBe64(block + kBlock - 16, bitsHigh);
  } else {
    StoreLe64(block + kBlock - 8, bitsLow);
  }
  blocks(block, 1);
}

}  // namespace

// ---- MD5 ----

void Md5Context::Reset() {
  // Leaves block_ as it is, since held_ = 0 already marks its contents as unused.
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  total_ = 0;
  held_ = 0;
}

// Wiping the object as raw memory requires that it hold only plain data; a member with a
// destructor of its own would be zeroed before that destructor ran.
Md5Context::~Md5Context() { SecureZero(this, sizeof(*this)); }

void Md5Context::Update(const void* data, size_t length) {
  Absorb(block_, held_, total_, data, length,
         [this](const uint8_t* p, size_t n) { Md5Blocks(state_, p, n); });
}

void Md5Context::Final(uint8_t* digest) {
  Pad<kBlockSize, 8, false>(block_, held_, total_,
                            [this](const uint8_t* p, size_t n) { Md5Blocks(state_, p, n); });
  // MD5 writes its words little-endian, the SHA family big-endian. The state must be written out
  // before Reset overwrites it.
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, state_[i]);
  SecureZero(block_, sizeof(block_));
  Reset();
}

// ---- SHA-1 ----

void Sha1Context::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  state_[4] = 0xc3d2e1f0;
  total_ = 0;
  held_ = 0;
}

Sha1Context::~Sha1Context() { SecureZero(this, sizeof(*this)); }

void Sha1Context::Update(const void* data, size_t length) {
  Absorb(block_, held_, total_, data, length,
         [this](const uint8_t* p, size_t n) { Sha1Blocks(state_, p, n); });
}

// Writes 20 bytes to digest, which the caller must provide.
void Sha1Context::Final(uint8_t* digest) {
  Pad<kBlockSize, 8, true>(block_, held_, total_,
                           [this](const uint8_t* p, size_t n) { Sha1Blocks(state_, p, n); });
  for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, state_[i]);
  SecureZero(block_, sizeof(block_));
  Reset();
}

// ---- SHA-256 ----

void Sha256Context::Reset() {
  // These words equal the upper halves of the 64-bit SHA-512 starting values further down.
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state_, kInit, sizeof(kInit));
  total_ = 0;
  held_ = 0;
}

Sha256Context::~Sha256Context() { SecureZero(this, sizeof(*this)); }

void Sha256Context::Update(const void* data, size_t length) {
  Absorb(block_, held_, total_, data, length,
         [this](const uint8_t* p, size_t n) { Sha256Blocks(state_, p, n); });
}

// Writes 32 bytes to digest, all eight state words.
void Sha256Context::Final(uint8_t* digest) {
  Pad<kBlockSize, 8, true>(block_, held_, total_,
                           [this](const uint8_t* p, size_t n) { Sha256Blocks(state_, p, n); });
  for (int i = 0; i < 8; ++i) StoreBe32(digest + 4 * i, state_[i]);
  SecureZero(block_, sizeof(block_));
  Reset();
}

// ---- SHA-512 ----

void Sha512Context::Reset() {
  static constexpr uint64_t kInit[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                        0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                        0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::memcpy(state_, kInit, sizeof(kInit));
  total_ = 0;
  held_ = 0;
}

Sha512Context::~Sha512Context() { SecureZero(this, sizeof(*this)); }

void Sha512Context::Update(const void* data, size_t length) {
  Absorb(block_, held_, total_, data, length,
         [this](const uint8_t* p, size_t n) { Sha512Blocks(state_, p, n); });
}

void Sha512Context::Final(uint8_t* digest) {
  // The 16-byte length field makes Pad store bitsHigh as well, and moves the limit for a single
  // closing block to 111 held bytes out of 128.
  Pad<kBlockSize, 16, true>(block_, held_, total_,
                            [this](const uint8_t* p, size_t n) { Sha512Blocks(state_, p, n); });
  // The state words are 64 bits wide here, hence the steps of 8 and a digest of 64 bytes.
  for (int i = 0; i < 8; ++i) StoreBe64(digest + 8 * i, state_[i]);
  SecureZero(block_, sizeof(block_));
  Reset();
}

}  // namespace fw::crypto
