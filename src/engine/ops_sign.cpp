// The signing operations. Those not built yet answer 5004 ("not supported")
// after their frame, never a fake success.
#include "engine/capi_engine.h"
#include "engine/frame.h"

namespace fw {

using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

int32_t CapiEngine::SelectSigner(plat::Bstr /*certFilter*/, int32_t /*dwFlags*/,
                                 int32_t /*dwKeyUsage*/) {
  return Frame(s_, FrameOf("SelectSigner")).NotSupported();
}

int32_t CapiEngine::SelectSignerEx(plat::Bstr /*certFilter*/, plat::Bstr /*strPfxPath*/,
                                   plat::Bstr /*strPfxName*/, plat::Bstr /*strPasswd*/,
                                   plat::Bstr /*strCompareDate*/, int32_t /*dwFlags*/,
                                   int32_t /*dwKeyUsage*/) {
  return Frame(s_, FrameOf("SelectSignerEx")).NotSupported();
}

int32_t CapiEngine::SelectSignerEx2(plat::Bstr /*certFilter*/, plat::Bstr /*strPfxPath*/,
                                    plat::Bstr /*strPfxName*/, int32_t /*dwPort*/,
                                    plat::Bstr /*strCompareDate*/, int32_t /*dwFlags*/,
                                    int32_t /*dwKeyUsage*/) {
  return Frame(s_, FrameOf("SelectSignerEx2")).NotSupported();
}

plat::Bstr CapiEngine::SignPkcs1(plat::Bstr /*strContent*/, int32_t /*dwFlags*/) {
  Frame(s_, FrameOf("SignPkcs1")).NotSupported();
  return Result({});
}

plat::Bstr CapiEngine::SignPkcs7(plat::Bstr /*strContent*/, int32_t /*dwFlags*/) {
  Frame(s_, FrameOf("SignPkcs7")).NotSupported();
  return Result({});
}

}  // namespace fw
