// DesBlockCipher: the DES and triple-DES block cipher over whole 8-byte
// blocks, in CBC or ECB mode, with the chaining value kept by the caller.
// It pads nothing: the platform's symmetric provider, which adds and removes
// PKCS#5 padding on its final call, runs its keys on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/des_cipher.h"

namespace fw::crypto {

class DesBlockCipher {
 public:
  DesBlockCipher() = default;
  // The destructor wipes both key schedules.
  ~DesBlockCipher();
  DesBlockCipher(const DesBlockCipher&) = delete;
  DesBlockCipher& operator=(const DesBlockCipher&) = delete;

  // KeyBytesFor is the key length `algorithm` takes: 8 for kCalgDes, 16 for
  // kCalg3Des112 (K1, K2, K1 again), 24 for kCalg3Des (K1, K2, K3); 0 for
  // any other identifier.
  static size_t KeyBytesFor(uint32_t algorithm);

  // SetKey sets up the schedules of both directions. False (and no key) for
  // an algorithm other than the three or a key of another length. Parity
  // bits are ignored.
  bool SetKey(uint32_t algorithm, const uint8_t* key, size_t length);
  bool hasKey() const { return ready_; }

  // The block calls take `blocks` whole blocks at `in` and write as many to
  // `out` (which may be `in`). The CBC calls read and update `chain`, the
  // previous cipher block (the IV before the first call).
  void EncryptCbc(uint8_t chain[8], const uint8_t* in, uint8_t* out, size_t blocks) const;
  void DecryptCbc(uint8_t chain[8], const uint8_t* in, uint8_t* out, size_t blocks) const;
  void EncryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
  void DecryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;

 private:
  DesSchedules enc_{};
  DesSchedules dec_{};
  bool ready_ = false;
};

}  // namespace fw::crypto
