/*
 * Transforms a buffer with DES or triple DES through the Windows CryptoAPI, in place in output_.
 * The setters only store parameters; ImportKey turns them into live handles at the start of an
 * Encrypt or Decrypt, so algorithm, mode and key have to be set before that call. Each direction
 * then sends the data in up to two pieces, the second with the final flag. A provider failure goes
 * through ProviderFailed, which also empties output_.
 */
#include "crypto_ops/capi_symmetric_cipher.h"

#include <cstring>
#include <vector>

#include "crypto/des_cipher.h"
#include "platform/core/last_error.h"
#include "platform/core/secure_bytes.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_sym.h"

namespace fw::crypto {
namespace {

constexpr const char* kProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr int32_t kBlock = 8;

// Byte i takes bits 8*i and up, whatever the host's byte order: 0x6601 becomes 01 66 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

CapiSymmetricCipher::~CapiSymmetricCipher() { ReleaseHandles(); }

void CapiSymmetricCipher::SetAlgorithm(uint32_t algorithm) {
  algorithm_ = (algorithm == kCalg3Des || algorithm == kCalg3Des112) ? algorithm : kCalgDes;
}

void CapiSymmetricCipher::SetMode(uint32_t mode) { mode_ = (mode >= 1 && mode <= 4) ? mode : 1; }

void CapiSymmetricCipher::SetKey(const void* bytes, int32_t length) {
  keyBytes_.Free();
  if (bytes != nullptr && length >= 1) keyBytes_.Append(bytes, length);
}

void CapiSymmetricCipher::ReleaseHandles() {
  // The key was made inside the provider context, so it has to go before that context is released.
  key_.reset();
  provider_.reset();
}

bool CapiSymmetricCipher::ProviderFailed() {
  // Read the code before anything else: releasing the handles makes further platform calls that
  // could overwrite it.
  lastError_ = plat::GetLastError();
  ReleaseHandles();
  output_.Free();
  return false;
}

bool CapiSymmetricCipher::ImportKey() {
  ReleaseHandles();
  // The second attempt follows any failure of the first, not just a missing container, and the
  // code reported is then that of the second.
  if (!plat::CryptAcquireContext(provider_.out(), nullptr, kProvider, plat::crypt::kProvRsaFull,
                                 0) &&
      !plat::CryptAcquireContext(provider_.out(), nullptr, kProvider, plat::crypt::kProvRsaFull,
                                 plat::crypt::kCryptNewKeyset)) {
    return ProviderFailed();
  }
  // PLAINTEXTKEYBLOB: type, version, reserved, algorithm, key length, key.
  const uint32_t keyLen = static_cast<uint32_t>(keyBytes_.size());
  // Bytes 2 and 3 are the reserved field and stay zero from this fill. A 24-byte key gives a blob
  // of 36 bytes.
  plat::SecureBytes blob(12 + keyLen, 0);
  blob[0] = plat::crypt::kPlaintextKeyBlob;
  blob[1] = plat::crypt::kCurBlobVersion;
  PutLe32(blob.data() + 4, algorithm_);
  PutLe32(blob.data() + 8, keyLen);
  if (keyLen > 0) std::memcpy(blob.data() + 12, keyBytes_.data(), keyLen);
  const uint32_t mode = mode_;
  if (!plat::CryptImportKey(provider_.get(), blob.data(), static_cast<uint32_t>(blob.size()), 0, 0,
                            key_.out()) ||
      !plat::CryptSetKeyParam(key_.get(), plat::crypt::kKpIv, kSymCipherIv) ||
      !plat::CryptSetKeyParam(key_.get(), plat::crypt::kKpMode,
                              reinterpret_cast<const uint8_t*>(&mode))) {
    return ProviderFailed();
  }
  return true;
}

bool CapiSymmetricCipher::Encrypt(const void* data, int32_t length) {
  output_.Free();
  // The upper limit leaves room for the padding block, so whole + kBlock below can neither
  // overflow nor pass the buffer's maximum.
  if (data == nullptr || length < 1 || length > ByteBuffer::kMaxLength - kBlock) return false;
  if (!ImportKey()) return false;
  // For 20 bytes, whole is 16, the buffer 24, and the last 4 bytes grow to 8. For 16 bytes, the
  // final piece is empty and becomes a block of padding alone.
  const int32_t whole = length - length % kBlock;
  if (!output_.Allocate(whole + kBlock)) {
    ReleaseHandles();
    return false;
  }
  std::memcpy(output_.data(), data, static_cast<size_t>(length));
  // The whole blocks go through in one piece; the rest, 0 to 7 bytes, is
  // the final piece, which the provider pads to a full block.
  uint32_t n = static_cast<uint32_t>(whole);
  if (whole > 0 && !plat::CryptEncrypt(key_.get(), 0, false, 0, output_.data(), &n, n)) {
    return ProviderFailed();
  }
  n = static_cast<uint32_t>(length - whole);
  // The same key handle carries the chaining state on from the first piece, so the two calls must
  // keep this order.
  if (!plat::CryptEncrypt(key_.get(), 0, true, 0, output_.data() + whole, &n, kBlock)) {
    return ProviderFailed();
  }
  ReleaseHandles();
  return true;
}

bool CapiSymmetricCipher::Decrypt(const void* data, int32_t length) {
  output_.Free();
  if (data == nullptr || length < 1) return false;
  if (!ImportKey()) return false;
  if (!output_.Allocate(length)) {
    ReleaseHandles();
    return false;
  }
  std::memcpy(output_.data(), data, static_cast<size_t>(length));
  // The last piece (1 to 8 bytes) goes with the final flag, which checks and
  // removes the padding; everything before it in one piece.
  const int32_t last = length % kBlock == 0 ? kBlock : length % kBlock;
  // For 24 bytes, last is 8 and head 16; for 20, last is 4 and head 16. Head is thus a multiple of
  // 8, as a call without the final flag requires.
  const int32_t head = length - last;
  uint32_t n = static_cast<uint32_t>(head);
  if (head > 0 && !plat::CryptDecrypt(key_.get(), 0, false, 0, output_.data(), &n)) {
    return ProviderFailed();
  }
  n = static_cast<uint32_t>(last);
  if (!plat::CryptDecrypt(key_.get(), 0, true, 0, output_.data() + head, &n)) {
    return ProviderFailed();
  }
  // The provider has set n to the plain bytes left in the last piece: 24 bytes ending in 4 of
  // padding give n = 4 and an output of 20.
  output_.Truncate(head + static_cast<int32_t>(n));
  ReleaseHandles();
  return true;
}

}  // namespace fw::crypto
