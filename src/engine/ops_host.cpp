// Operations of this subsystem that are not built yet answer 5004 ("not
// supported"), never a fake success.
#include "engine/capi_engine.h"

namespace fw {

using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

plat::Bstr CapiEngine::GetMacAddress() { return NotSupportedText(s_); }

plat::Bstr CapiEngine::GetOSName() { return NotSupportedText(s_); }

}  // namespace fw
