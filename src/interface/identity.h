// The control's identity: class, interface and type library GUIDs, ProgIDs,
// help strings and the values its registration records.
#pragma once

#include <cstdint>

#include "engine/operation_list.h"
#include "platform/ole/com.h"

namespace fw {

// The GUIDs, the type library's name, version and help string and the class
// and interface help strings come from the operation list, so that the type
// library's IDL carries the same values.
inline constexpr plat::Clsid kClsidFWCapi2 = FW_CLSID_FWCapi2;
inline constexpr plat::Guid kLibidFenwickAtlV2 = FW_LIBID;

inline constexpr uint16_t kTypeLibMajor = FW_TYPELIB_MAJOR;
inline constexpr uint16_t kTypeLibMinor = FW_TYPELIB_MINOR;
inline constexpr plat::Lcid kTypeLibLcid = FW_TYPELIB_LCID;
inline constexpr const char* kTypeLibName = FW_TYPELIB_NAME;
inline constexpr const char* kClassName = "FWCapi2";
inline constexpr const char* kInterfaceName = "IFWCapi2";

inline constexpr const char* kProgId = "FenwickATLv2.FWCapi2.1";
inline constexpr const char* kVersionIndependentProgId = "FenwickATLv2.FWCapi2";

// Help strings (UTF-8; the registry holds them in the ANSI code page).
inline constexpr const char* kClassDescription = FW_HELP_FWCapi2;
inline constexpr const char* kInterfaceHelp = FW_HELP_IFWCapi2;
inline constexpr const char* kBatchInterfaceName = "IFWBatchSign";
inline constexpr const char* kBatchInterfaceHelp = FW_HELP_IFWBatchSign;
inline constexpr const char* kTypeLibHelp = FW_TYPELIB_HELP;

inline constexpr const char* kThreadingModel = "Apartment";
// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE |
// RECOMPOSEONRESIZE
inline constexpr uint32_t kMiscStatus = 0x20191;
inline constexpr int kToolboxBitmapId = 102;

}  // namespace fw
