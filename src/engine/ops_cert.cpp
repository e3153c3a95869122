// Operations of this subsystem that are not built yet answer 5004 ("not
// supported"), never a fake success.
#include "engine/capi_engine.h"

namespace fw {

using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

plat::Bstr CapiEngine::GetCertB64() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertSubject() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertSubjectCN() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertIssuer() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertSerial() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertNotBefore() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertNotAfter() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetCertFinger() { return NotSupportedText(s_); }

int32_t CapiEngine::GetCertKeyUsage() { return NotSupported(s_); }

int32_t CapiEngine::GetIECertCount() { return NotSupported(s_); }

plat::Bstr CapiEngine::GetIECertSerial(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetIECertCommonName(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetIECertSubject(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetIECertIssuer(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetIECertNotBefore(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetIECertNotAfter(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetIECertFinger(int32_t /*dwIndex*/) { return NotSupportedText(s_); }

int32_t CapiEngine::DeleteIECert(int32_t /*dwIndex*/) { return NotSupported(s_); }

}  // namespace fw
