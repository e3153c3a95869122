// The engine operations SymEncrypt and SymDecrypt: a text encrypted with a
// key the caller gives in hexadecimal, DES or triple DES in CBC mode from
// kSymCipherIv with PKCS#5 padding, the cipher text as one line of Base64.
//
// Both set the error pair (the engine's frame has cleared it) and return an
// empty result on error. The protected-mode check is the caller's
// (`protectedModeAllows`, false to refuse with 1500 already recorded); each
// operation asks it at its own point: SymEncrypt right after the plain text
// is found not empty, SymDecrypt after all its argument checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/error_codes.h"
#include "base/error_pair.h"
#include "platform/core/secure_bytes.h"

namespace fw::crypto {

// Error codes of the two operations (texts in the engine's catalogue).
inline constexpr int32_t kErrSymBadArgument = ec::kBadParameter;  // empty text or key, odd digits
inline constexpr int32_t kErrSymAlgorithm = ec::kSymAlgorithm;    // iAlgorithm other than 0 and 1
inline constexpr int32_t kErrSymFormat = ec::kSymFormat;          // cipher text not Base64
inline constexpr int32_t kErrSymKeyLength =
    ec::kSymKeyLength;                                      // key length does not fit iAlgorithm
inline constexpr int32_t kErrSymEncrypt = ec::kSymEncrypt;  // the provider failed to encrypt
inline constexpr int32_t kErrSymDecrypt = ec::kSymDecrypt;  // the provider failed to decrypt

// kTextAsAnsi: the plain text is the ANSI code page's bytes of the text up
// to its first NUL; without it, the text's UTF-16LE code units.
inline constexpr int32_t kTextAsAnsi = 0x800;

// iAlgorithm: 0 is triple DES (16 key bytes: two keys, 24: three keys), 1 is
// DES (8 key bytes).
inline constexpr int32_t kSymTripleDes = 0;
inline constexpr int32_t kSymDes = 1;

// SymEncryptText encrypts `plain` (the whole automation string, embedded
// NULs included) with the key `keyHex` (ANSI text; digits are not checked,
// case does not matter). Errors: 5005, 1500, 9001, 9003, 9004 (the
// provider's code in capiErrorCode).
std::string SymEncryptText(ErrorPair& err, std::u16string_view plain, std::string_view keyHex,
                           int32_t algorithm, int32_t flags,
                           const std::function<bool()>& protectedModeAllows);

// SymDecryptText decrypts the Base64 text `cipherB64` (CR, LF, spaces and
// PEM armour allowed). The plain text ends at its first NUL: with
// kTextAsAnsi read as ANSI bytes, otherwise as UTF-16LE (an odd last byte is
// a code unit with a zero high byte). Errors: 5005, 9002, 1500, 9001, 9003,
// 9005 (the provider's code in capiErrorCode; also when the last block's
// padding is wrong, so a wrong key never yields a text).
std::u16string SymDecryptText(ErrorPair& err, std::string_view cipherB64, std::string_view keyHex,
                              int32_t algorithm, int32_t flags,
                              const std::function<bool()>& protectedModeAllows);

// PlainBytes and PlainText are the two text forms both directions share
// (also the envelope operations): the bytes a text is encrypted as, and the
// text decrypted bytes are read as. The bytes wipe themselves.
plat::SecureBytes PlainBytes(std::u16string_view text, int32_t flags);
std::u16string PlainText(const uint8_t* data, size_t size, int32_t flags);

// MayEncrypt is the opening both encryptions share: an empty `plain` fails
// with 5005, then the protected-mode check is asked. False when the call
// must end here.
bool MayEncrypt(ErrorPair& err, std::u16string_view plain,
                const std::function<bool()>& protectedModeAllows);

// DecodeCipherText is the opening both decryptions share: the Base64 text
// `cipherB64` into *out; false with 5005 (empty) or 9002 (not Base64)
// recorded.
bool DecodeCipherText(ErrorPair& err, std::string_view cipherB64, ByteBuffer* out);

}  // namespace fw::crypto
