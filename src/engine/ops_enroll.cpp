// The enrolment operations. Those not built yet answer 5004 ("not
// supported") after their frame, never a fake success.
#include "engine/capi_engine.h"
#include "engine/frame.h"

namespace fw {

using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

int32_t CapiEngine::SetProviderName(plat::Bstr /*strProviderName*/) {
  return Frame(s_, FrameOf("SetProviderName")).NotSupported();
}

plat::Bstr CapiEngine::CreatePKCS10(plat::Bstr /*commonName*/, int32_t /*keyBits*/,
                                    int32_t /*genKeyFlags*/) {
  Frame(s_, FrameOf("CreatePKCS10")).NotSupported();
  return Result({});
}

int32_t CapiEngine::CreatePKCS10Pair(plat::Bstr /*commonName*/, int32_t /*keyBits*/,
                                     int32_t /*genKeyFlags*/) {
  return Frame(s_, FrameOf("CreatePKCS10Pair")).NotSupported();
}

int32_t CapiEngine::AcceptPKCS7(plat::Bstr /*strPkcs7*/) {
  return Frame(s_, FrameOf("AcceptPKCS7")).NotSupported();
}

}  // namespace fw
