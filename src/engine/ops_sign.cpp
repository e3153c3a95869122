// Operations of this subsystem that are not built yet answer 5004 ("not
// supported"), never a fake success.
#include "engine/capi_engine.h"

namespace fw {

using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

int32_t CapiEngine::SelectSigner(plat::Bstr /*certFilter*/, int32_t /*dwFlags*/,
                                 int32_t /*dwKeyUsage*/) {
  return NotSupported(s_);
}

int32_t CapiEngine::SelectSignerEx(plat::Bstr /*certFilter*/, plat::Bstr /*strPfxPath*/,
                                   plat::Bstr /*strPfxName*/, plat::Bstr /*strPasswd*/,
                                   plat::Bstr /*strCompareDate*/, int32_t /*dwFlags*/,
                                   int32_t /*dwKeyUsage*/) {
  return NotSupported(s_);
}

int32_t CapiEngine::SelectSignerEx2(plat::Bstr /*certFilter*/, plat::Bstr /*strPfxPath*/,
                                    plat::Bstr /*strPfxName*/, int32_t /*dwPort*/,
                                    plat::Bstr /*strCompareDate*/, int32_t /*dwFlags*/,
                                    int32_t /*dwKeyUsage*/) {
  return NotSupported(s_);
}

plat::Bstr CapiEngine::SignPkcs1(plat::Bstr /*strContent*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

plat::Bstr CapiEngine::SignPkcs7(plat::Bstr /*strContent*/, int32_t /*dwFlags*/) {
  return NotSupportedText(s_);
}

}  // namespace fw
