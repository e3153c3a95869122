// DesCipher: DES (FIPS 46-3) and triple DES (TDEA keying options 1 and 2,
// encrypt-decrypt-encrypt) in CBC mode with PKCS#5 padding, encryption only,
// computed by the system itself. The mobile export encrypts its record with
// it; whatever reads that export uses kDesCipherIv and the decryption in
// crypto/des_internal.h.
#pragma once

#include <cstdint>

#include "base/byte_buffer.h"

namespace fw::crypto {

// CryptoAPI algorithm identifiers the cipher knows.
inline constexpr uint32_t kCalgDes = 0x6601;
inline constexpr uint32_t kCalg3Des = 0x6603;
inline constexpr uint32_t kCalg3Des112 = 0x6609;

// kDesCipherIv is the fixed initialisation vector of every DesCipher
// encryption. It is part of the mobile export format: changing it makes
// existing exports unreadable.
inline constexpr uint8_t kDesCipherIv[8] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x48, 0xB6, 0x1D};

// kSymCipherIv is the fixed initialisation vector of SymEncrypt and
// SymDecrypt (CapiSymmetricCipher), the same for every call and every key.
// A server that reads what SymEncrypt wrote, or writes what SymDecrypt
// reads, runs CBC from these bytes (docs/encryption.md). They are the
// mobile export's bytes, but the two are separate formats: each constant is
// frozen on its own.
inline constexpr uint8_t kSymCipherIv[8] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x48, 0xB6, 0x1D};

// kMobileExportKeyTail ends the 24-byte triple-DES key of the mobile export:
// the key is the SHA-1 digest of the password (20 bytes) followed by these
// four bytes. Like kDesCipherIv it is part of the format: every reader of an
// export uses the same value (docs/mobile-export.md).
inline constexpr uint8_t kMobileExportKeyTail[4] = {0x6E, 0x1F, 0xA4, 0x93};

// DesSchedules holds the round keys of up to three DES stages, each already
// in the order its stage uses them (reversed for a decrypting stage). Every
// round key is two words: the subkey bits of the even and of the odd S-boxes.
struct DesSchedules {
  uint32_t stage[3][32];
  int stages;  // 1 for DES, 3 for triple DES
};

class DesCipher {
 public:
  DesCipher() = default;
  ~DesCipher();
  DesCipher(const DesCipher&) = delete;
  DesCipher& operator=(const DesCipher&) = delete;

  // SetAlgorithm stores kCalg3Des or kCalg3Des112 when given; any other value
  // stores kCalgDes.
  void SetAlgorithm(uint32_t algorithm);
  uint32_t algorithm() const { return algorithm_; }
  // mode is the CryptoAPI cipher mode, always 1 (CBC).
  uint32_t mode() const { return mode_; }

  // SetKey replaces the key with a copy of `length` bytes at `bytes`; a null
  // pointer or a length below 1 leaves no key. DES reads 8 bytes, kCalg3Des
  // 24 (K1, K2, K3) and kCalg3Des112 16 (K1, K2; K1 again for stage three).
  // Parity bits are ignored.
  void SetKey(const void* bytes, int32_t length);

  // Encrypt empties the output, then encrypts `length` bytes at `data` with
  // CBC from kDesCipherIv and PKCS#5 padding: 8 * (length / 8 + 1) bytes. It
  // returns false (empty output) for a null pointer, a length below 1, no
  // key, or a key shorter than the algorithm reads.
  bool Encrypt(const void* data, int32_t length);

  const ByteBuffer& output() const { return output_; }

 private:
  ByteBuffer output_;
  uint32_t mode_ = 1;  // always CBC
  uint32_t algorithm_ = kCalgDes;
  ByteBuffer keyBytes_;
  DesSchedules schedules_{};
  bool schedulesReady_ = false;  // schedules_ match keyBytes_ and algorithm_
};

}  // namespace fw::crypto
