// CapiSymmetricCipher: DES or triple DES in a cipher mode (CBC unless told
// otherwise) through the platform's provider, for SymEncrypt and SymDecrypt.
//
// Every Encrypt and Decrypt opens the provider afresh ("Microsoft Enhanced
// Cryptographic Provider v1.0" on the user's default key container, which
// it creates when missing), imports the stored key as a plain-text key
// blob, sets kSymCipherIv and the mode, runs the data through and releases
// key and provider again: nothing is kept between calls but the key copy.
// The provider adds PKCS#5 padding to the last block when encrypting and
// checks and removes it when decrypting.
#pragma once

#include <cstdint>

#include "base/byte_buffer.h"
#include "platform/crypt/crypt_prov.h"

namespace fw::crypto {

class CapiSymmetricCipher {
 public:
  CapiSymmetricCipher() = default;
  ~CapiSymmetricCipher();
  CapiSymmetricCipher(const CapiSymmetricCipher&) = delete;
  CapiSymmetricCipher& operator=(const CapiSymmetricCipher&) = delete;

  // SetAlgorithm stores kCalg3Des or kCalg3Des112 when given; any other
  // value stores kCalgDes.
  void SetAlgorithm(uint32_t algorithm);
  // SetMode stores a mode of 1 (CBC) to 4; any other value stores 1.
  void SetMode(uint32_t mode);
  // SetKey replaces the key copy; a null pointer or a length below 1
  // leaves no key.
  void SetKey(const void* bytes, int32_t length);

  // Encrypt empties the output and encrypts `length` bytes into it:
  // 8 * (length / 8 + 1) bytes. Decrypt empties the output and decrypts
  // `length` bytes into it, padding removed. Both return false for a null
  // pointer or a length of 0, and with `lastError` set when the provider
  // fails, the output then empty: a last block whose padding is wrong (a
  // wrong key, a damaged text) fails the whole decryption.
  bool Encrypt(const void* data, int32_t length);
  bool Decrypt(const void* data, int32_t length);

  const ByteBuffer& output() const { return output_; }
  uint32_t algorithm() const { return algorithm_; }
  uint32_t mode() const { return mode_; }
  // The provider's code of the last failure; 0 when none.
  uint32_t lastError() const { return lastError_; }

 private:
  // ImportKey opens the provider and imports the key with IV and mode.
  bool ImportKey();
  bool ProviderFailed();
  void ReleaseHandles();

  ByteBuffer output_;
  uint32_t mode_ = 1;
  uint32_t algorithm_ = 0x6601;
  uint32_t lastError_ = 0;
  plat::ProvHandle provider_;
  plat::KeyHandle key_;
  ByteBuffer keyBytes_;
};

}  // namespace fw::crypto
