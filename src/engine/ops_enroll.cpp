// Operations of this subsystem that are not built yet answer 5004 ("not
// supported"), never a fake success.
#include "engine/capi_engine.h"

namespace fw {

using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

int32_t CapiEngine::SetProviderName(plat::Bstr /*strProviderName*/) { return NotSupported(s_); }

plat::Bstr CapiEngine::CreatePKCS10(plat::Bstr /*commonName*/, int32_t /*keyBits*/,
                                    int32_t /*genKeyFlags*/) {
  return NotSupportedText(s_);
}

int32_t CapiEngine::CreatePKCS10Pair(plat::Bstr /*commonName*/, int32_t /*keyBits*/,
                                     int32_t /*genKeyFlags*/) {
  return NotSupported(s_);
}

int32_t CapiEngine::AcceptPKCS7(plat::Bstr /*strPkcs7*/) { return NotSupported(s_); }

}  // namespace fw
