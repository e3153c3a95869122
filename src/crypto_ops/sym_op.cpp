/*
 * Encrypts and decrypts text under a DES or triple DES key given in hexadecimal, with Base64 for
 * the cipher text. Encryption runs from PlainBytes through CapiSymmetricCipher to Base64;
 * decryption runs from DecodeCipherText through the cipher to PlainText. Both directions prepare
 * the key with DecodeKey and then ChooseCipher, in that order because the key's byte length
 * decides the algorithm variant. The four functions outside the anonymous namespace that convert
 * or check text also serve the certificate operations.
 */
#include "crypto_ops/sym_op.h"

#include "base/byte_buffer.h"
#include "base/secret_text.h"
#include "crypto/codec.h"
#include "crypto/des_cipher.h"
#include "crypto_ops/capi_symmetric_cipher.h"
#include "platform/core/codepage.h"

namespace fw::crypto {
namespace {

// ChooseCipher sets up `cipher` for `algorithm` and the key's length; 0 or
// 9001 / 9003.
int32_t ChooseCipher(CapiSymmetricCipher& cipher, int32_t algorithm, const ByteBuffer& key) {
  uint32_t calg = 0;
  if (algorithm == kSymTripleDes) {
    // The length in bytes picks the variant: 32 hex digits give 16 bytes and two-key triple DES,
    // 48 give 24 bytes and three keys.
    if (key.length() == 16) {
      calg = kCalg3Des112;
    } else if (key.length() == 24) {
      calg = kCalg3Des;
    } else {
      return kErrSymKeyLength;
    }
  } else if (algorithm == kSymDes) {
    if (key.length() != 8) return kErrSymKeyLength;
    calg = kCalgDes;
  } else {
    return kErrSymAlgorithm;
  }
  // Reached only once algorithm and length agree, so a rejected key leaves the cipher untouched.
  cipher.SetAlgorithm(calg);
  cipher.SetKey(key.data(), key.length());
  cipher.SetMode(1);
  return 0;
}

// DecodeKey reads the key text; false (5005 recorded) when empty or odd.
bool DecodeKey(ErrorPair& err, std::string_view keyHex, ByteBuffer& key) {
  if (keyHex.empty() || !HexDecode(key, keyHex)) {
    err.Fail(kErrSymBadArgument);
    return false;
  }
  return true;
}

}  // namespace

plat::SecureBytes PlainBytes(std::u16string_view text, int32_t flags) {
  if ((flags & kTextAsAnsi) != 0) {
    // With no NUL, find returns npos and substr then takes the whole text.
    const size_t nul = text.find(u'\0');
    const SecretText ansi = plat::SecretFromWide(text.substr(0, nul));
    return plat::SecureBytes(ansi.view().begin(), ansi.view().end());
  }
  // Embedded NULs are encrypted too, though PlainText stops at the first one: "a", NUL, "b"
  // becomes six bytes and reads back as "a".
  plat::SecureBytes bytes(text.size() * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return bytes;
}

std::u16string PlainText(const uint8_t* data, size_t size, int32_t flags) {
  if ((flags & kTextAsAnsi) != 0) {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    // Without a NUL in the data, n equals size and all of it is converted.
    return plat::MultiByteToWide(std::string_view(reinterpret_cast<const char*>(data), n));
  }
  std::u16string text;
  text.reserve(size / 2 + 1);
  for (size_t i = 0; i < size; i += 2) {
    // An odd last byte is taken as a unit with a zero high byte, so 41 00 42 reads as "AB" without
    // touching memory past the end.
    const char16_t unit = static_cast<char16_t>(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool MayEncrypt(ErrorPair& err, std::u16string_view plain,
                const std::function<bool()>& protectedModeAllows) {
  // Tested first, so an empty text never reaches the callback. When the callback refuses, false is
  // returned with no error recorded here.
  if (plain.empty()) {
    err.Fail(kErrSymBadArgument);
    return false;
  }
  return protectedModeAllows();
}

bool DecodeCipherText(ErrorPair& err, std::string_view cipherB64, ByteBuffer* out) {
  if (cipherB64.empty()) {
    err.Fail(kErrSymBadArgument);
    return false;
  }
  if (!Base64Decode(*out, cipherB64)) {
    err.Fail(kErrSymFormat);
    return false;
  }
  return true;
}

std::string SymEncryptText(ErrorPair& err, std::u16string_view plain, std::string_view keyHex,
                           int32_t algorithm, int32_t flags,
                           const std::function<bool()>& protectedModeAllows) {
  // The permission check precedes any look at the key, so a refusal hides a bad key;
  // SymDecryptText orders these the other way.
  if (!MayEncrypt(err, plain, protectedModeAllows)) return {};
  const plat::SecureBytes bytes = PlainBytes(plain, flags);
  ByteBuffer key;
  CapiSymmetricCipher cipher;
  std::string result;
  if (!DecodeKey(err, keyHex, key)) {
    // nothing more to do
  } else if (int32_t rc = ChooseCipher(cipher, algorithm, key); rc != 0) {
    // The steps form one chain in which the first failure records its error and skips the rest,
    // leaving result empty.
    err.Fail(rc);
  } else if (!cipher.Encrypt(bytes.data(), static_cast<int32_t>(bytes.size()))) {
    err.Fail(kErrSymEncrypt, cipher.lastError());
  } else {
    ByteBuffer b64;
    if (Base64Encode(b64, cipher.output().data(), cipher.output().length())) {
      result.assign(b64.view());
    } else {
      err.Fail(kErrSymEncrypt);
    }
  }
  return result;
}

std::u16string SymDecryptText(ErrorPair& err, std::string_view cipherB64, std::string_view keyHex,
                              int32_t algorithm, int32_t flags,
                              const std::function<bool()>& protectedModeAllows) {
  ByteBuffer cipherBytes;
  if (!DecodeCipherText(err, cipherB64, &cipherBytes)) return {};
  ByteBuffer key;
  if (!DecodeKey(err, keyHex, key)) return {};
  // Cipher text and key digits have been decoded by now, so their errors show even where the
  // callback would refuse. Algorithm and key length are checked only after it agrees.
  if (!protectedModeAllows()) return {};
  CapiSymmetricCipher cipher;
  if (int32_t rc = ChooseCipher(cipher, algorithm, key); rc != 0) {
    err.Fail(rc);
    return {};
  }
  if (!cipher.Decrypt(cipherBytes.data(), cipherBytes.length())) {
    // The provider's code goes along with the general error, since a wrong key and damaged data
    // both end here.
    err.Fail(kErrSymDecrypt, cipher.lastError());
    return {};
  }
  return PlainText(cipher.output().data(), cipher.output().size(), flags);
}

}  // namespace fw::crypto
