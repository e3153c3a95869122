// Operations of this subsystem that are not built yet answer 5004 ("not
// supported"), never a fake success.
#include "engine/capi_engine.h"

namespace fw {

using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

plat::Bstr CapiEngine::Hash(plat::Bstr /*strPlainText*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

plat::Bstr CapiEngine::HashFile(plat::Bstr /*strFileName*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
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
