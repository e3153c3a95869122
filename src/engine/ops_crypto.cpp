// The crypto operations. Those not built yet answer 5004 ("not supported")
// after their frame, never a fake success.
#include "crypto/hash_op.h"
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "ui/dialogs.h"

namespace fw {

using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

plat::Bstr CapiEngine::Hash(plat::Bstr strPlainText, int32_t dwFlags) {
  Frame f(s_, FrameOf("Hash"));
  // The digest covers the whole automation string, embedded NULs included.
  std::string digest = crypto::HashText(s_.error.errorCode, strPlainText.view(), dwFlags);
  strPlainText.reset();
  return Result(digest);
}

plat::Bstr CapiEngine::HashFile(plat::Bstr strFileName, int32_t dwFlags) {
  Frame f(s_, FrameOf("HashFile"));
  Text name = ArgText(strFileName);
  strFileName.reset();
  return Result(crypto::HashFileOp(s_.error.errorCode, name, dwFlags, ui::LaunchOpenFileDialog));
}

plat::Bstr CapiEngine::SymEncrypt(plat::Bstr /*strPlainText*/, plat::Bstr /*strPasswdHex*/,
                                  int32_t /*iAlgorithm*/, int32_t /*dwFlags*/) {
  Frame(s_, FrameOf("SymEncrypt")).NotSupported();
  return Result({});
}

plat::Bstr CapiEngine::SymDecrypt(plat::Bstr /*strCipher*/, plat::Bstr /*strPasswdHex*/,
                                  int32_t /*iAlgorithm*/, int32_t /*dwFlags*/) {
  Frame(s_, FrameOf("SymDecrypt")).NotSupported();
  return Result({});
}

plat::Bstr CapiEngine::CertEncryptPkcs7(plat::Bstr /*strPlainText*/, plat::Bstr /*strCertB64*/,
                                        int32_t /*iAlgorithm*/, int32_t /*dwFlags*/) {
  Frame(s_, FrameOf("CertEncryptPkcs7")).NotSupported();
  return Result({});
}

plat::Bstr CapiEngine::CertDecryptPkcs7(plat::Bstr /*strCipher*/, int32_t /*dwFlags*/) {
  Frame(s_, FrameOf("CertDecryptPkcs7")).NotSupported();
  return Result({});
}

}  // namespace fw
