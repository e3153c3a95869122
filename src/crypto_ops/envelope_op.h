// The engine operations CertEncryptPkcs7 and CertDecryptPkcs7: a text
// encrypted to recipient certificates as a PKCS #7 enveloped-data message
// (RFC 2315, section 10) in one line of Base64, and such a message decrypted
// with a private key of the user's, from the personal store or, failing
// that, from a PFX file the user picks in the PFX file dialog.
//
// Both set the error pair (the engine's frame has cleared it) and return an
// empty result on error; the caller's protected-mode check runs after the
// plain text is found not empty (encryption) or after the cipher text is
// decoded (decryption).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "base/error_pair.h"

namespace fw::crypto {

// Error codes of the two operations beyond those of sym_op.h.
inline constexpr int32_t kErrEnvCertFormat =
    ec::kCertFormat;  // no certificate, or no usable recipient
inline constexpr int32_t kErrEnvKeyUnusable = ec::kCertUsageUnsuitable;
inline constexpr int32_t kErrEnvPkcs7Format =
    ec::kPkcs7Format;  // not enveloped data, or an unknown algorithm
inline constexpr int32_t kErrEnvNoDecryptCert = ec::kNoDecryptCert;  // no recipient's key found
inline constexpr int32_t kErrEnvPfxNotLoaded = ec::kCertNotFound;

// iAlgorithm of CertEncryptPkcs7: 1 DES-CBC, 2 RC4 (128-bit key), anything
// else triple DES (three keys) in CBC mode.
inline constexpr int32_t kEnvDes = 1;
inline constexpr int32_t kEnvRc4 = 2;

// EnvelopeAlgorithmOid is the content algorithm `algorithm` chooses.
const char* EnvelopeAlgorithmOid(int32_t algorithm);

// CertEncryptText encrypts `plain` (the whole automation string; kTextAsAnsi
// of sym_op.h chooses the text form) to the certificates of `certText` (ANSI
// text): one certificate or a PKCS #7 message that carries certificates, in
// Base64 with or without the PEM marker lines BEGIN/END CERTIFICATE or
// PKCS #7. Each distinct certificate becomes one recipient, in order.
// Errors: 5005, 1500, 5040 (with the platform's code where decoding failed),
// 9004.
std::string CertEncryptText(ErrorPair& err, std::u16string_view plain, std::string certText,
                            int32_t algorithm, int32_t flags,
                            const std::function<bool()>& protectedModeAllows);

// CertDecryptText decrypts the Base64 message `cipherB64` with a key of the
// personal store "MY"; when none of its recipients is there, it asks for a
// PFX file in the PFX file dialog (`passwdMinLength` / `passwdMaxLength` its
// password range) and tries that file's keys, which it deletes again before
// returning. The plain text ends at its first NUL (kTextAsAnsi: ANSI bytes;
// otherwise UTF-16LE, passed through the ANSI code page). Errors: 5005,
// 9002, 1500, 9006, 5017, 5042, 9005, 5070 / 5002 (the dialog), 5010 (the
// file does not load; the store's code in capiErrorCode).
std::u16string CertDecryptText(ErrorPair& err, std::string_view cipherB64, int32_t flags,
                               int32_t passwdMinLength, int32_t passwdMaxLength,
                               const std::function<bool()>& protectedModeAllows);

}  // namespace fw::crypto
