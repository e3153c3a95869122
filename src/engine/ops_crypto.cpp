// Operations of this subsystem that are not built yet answer 5004 ("not
// supported"), never a fake success.
#include "crypto/hash_op.h"
#include "engine/capi_engine.h"
#include "ui/dialogs.h"

namespace fw {

using engine_detail::ArgText;
using engine_detail::NotSupported;
using engine_detail::NotSupportedText;
using engine_detail::Result;

plat::Bstr CapiEngine::Hash(plat::Bstr strPlainText, int32_t dwFlags) {
  // The digest covers the whole automation string, embedded NULs included.
  std::string digest = crypto::HashText(s_.errorCode, strPlainText.view(), dwFlags);
  strPlainText.reset();
  return Result(digest);
}

plat::Bstr CapiEngine::HashFile(plat::Bstr strFileName, int32_t dwFlags) {
  Text name = ArgText(strFileName);
  strFileName.reset();
  return Result(crypto::HashFileOp(s_.errorCode, name, dwFlags, ui::LaunchOpenFileDialog));
}

plat::Bstr CapiEngine::SymEncrypt(plat::Bstr /*strPlainText*/, plat::Bstr /*strPasswdHex*/,
                                  int32_t /*iAlgorithm*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

plat::Bstr CapiEngine::SymDecrypt(plat::Bstr /*strCipher*/, plat::Bstr /*strPasswdHex*/,
                                  int32_t /*iAlgorithm*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

plat::Bstr CapiEngine::CertEncryptPkcs7(plat::Bstr /*strPlainText*/, plat::Bstr /*strCertB64*/,
                                        int32_t /*iAlgorithm*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

plat::Bstr CapiEngine::CertDecryptPkcs7(plat::Bstr /*strCipher*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

}  // namespace fw
