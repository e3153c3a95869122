// The crypto operations: hashing, symmetric encryption and envelopes.
#include "base/secret_text.h"
#include "base/secure_zero.h"
#include "crypto_ops/envelope_op.h"
#include "crypto_ops/hash_op.h"
#include "crypto_ops/sym_op.h"
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "ui/dialogs.h"

namespace fw {

using engine_detail::ArgSecret;
using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

namespace {

// PlainResult hands a decrypted text to the caller and wipes this copy.
plat::Bstr PlainResult(std::u16string& plain) {
  // The conversion has to come before the wipe, or the caller would receive zeros.
  plat::Bstr result = plat::Bstr::FromWide(plain);
  // The size is in bytes, two per UTF-16 unit: a text of 5 units wipes 10 bytes.
  SecureZero(plain.data(), plain.size() * sizeof(char16_t));
  return result;
}

}  // namespace

plat::Bstr CapiEngine::Hash(plat::Bstr strPlainText, int32_t dwFlags) {
  Frame f(s_, FrameOf("Hash"));
  // The digest covers the whole automation string, embedded NULs included.
  std::string digest = crypto::HashText(s_.error.errorCode, strPlainText.view(), dwFlags);
  // view() borrows from the automation string, so the string is released only once the digest
  // exists.
  strPlainText.reset();
  return Result(digest);
}

// The dialog launcher goes along as a function, so HashFileOp can have the user pick a file in the
// course of its own work. Only errorCode is handed over, so the operation has no way to report a
// capiErrorCode.
plat::Bstr CapiEngine::HashFile(plat::Bstr strFileName, int32_t dwFlags) {
  Frame f(s_, FrameOf("HashFile"));
  Text name = ArgText(strFileName);
  strFileName.reset();
  return Result(crypto::HashFileOp(s_.error.errorCode, name, dwFlags, ui::LaunchOpenFileDialog));
}

plat::Bstr CapiEngine::SymEncrypt(plat::Bstr strPlainText, plat::Bstr strPasswdHex,
                                  int32_t iAlgorithm, int32_t dwFlags) {
  Frame f(s_, FrameOf("SymEncrypt"));
  SecretText key = ArgSecret(strPasswdHex);
  // The argument checks happen inside SymEncryptText, so it receives the protected-mode check as a
  // callback to run after them. The lambda holds f by reference and must not be kept beyond the
  // call.
  std::string cipher = crypto::SymEncryptText(s_.error, strPlainText.view(), key.view(), iAlgorithm,
                                              dwFlags, [&] { return f.ProtectedModeAllows(); });
  strPlainText.reset();
  strPasswdHex.reset();
  return Result(cipher);
}

plat::Bstr CapiEngine::SymDecrypt(plat::Bstr strCipher, plat::Bstr strPasswdHex, int32_t iAlgorithm,
                                  int32_t dwFlags) {
  Frame f(s_, FrameOf("SymDecrypt"));
  Text cipher = ArgText(strCipher);
  SecretText key = ArgSecret(strPasswdHex);
  // Both arguments have been converted by now, so the automation strings can go before the work,
  // unlike in SymEncrypt, where the plain text is still read through a view.
  strCipher.reset();
  strPasswdHex.reset();
  std::u16string plain = crypto::SymDecryptText(s_.error, cipher, key.view(), iAlgorithm, dwFlags,
                                                [&] { return f.ProtectedModeAllows(); });
  return PlainResult(plain);
}

plat::Bstr CapiEngine::CertEncryptPkcs7(plat::Bstr strPlainText, plat::Bstr strCertB64,
                                        int32_t iAlgorithm, int32_t dwFlags) {
  Frame f(s_, FrameOf("CertEncryptPkcs7"));
  std::string cipher =
      crypto::CertEncryptText(s_.error, strPlainText.view(), ArgText(strCertB64), iAlgorithm,
                              dwFlags, [&] { return f.ProtectedModeAllows(); });
  strPlainText.reset();
  strCertB64.reset();
  return Result(cipher);
}

plat::Bstr CapiEngine::CertDecryptPkcs7(plat::Bstr strCipher, int32_t dwFlags) {
  Frame f(s_, FrameOf("CertDecryptPkcs7"));
  Text cipher = ArgText(strCipher);
  strCipher.reset();
  // The password length range comes from the PFX state, the same two values that signer selection
  // receives.
  std::u16string plain =
      crypto::CertDecryptText(s_.error, cipher, dwFlags, s_.pfx.passwdMinLength,
                              s_.pfx.passwdMaxLength, [&] { return f.ProtectedModeAllows(); });
  return PlainResult(plain);
}

}  // namespace fw
