// The control's identity: class, interface and type library GUIDs, ProgIDs,
// help strings and the values its registration records.
#pragma once

#include <cstdint>

#include "platform/ole/com.h"

namespace fw {

// {3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44}
inline constexpr plat::Clsid kClsidFWCapi2 = {
    0x3B1D7E52, 0x0C94, 0x4F21, {0x9A, 0x6E, 0x71, 0xD5, 0xC0, 0x8B, 0x2E, 0x44}};
// {6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}
inline constexpr plat::Guid kLibidFenwickAtlV2 = {
    0x6E0F2A91, 0x5D3B, 0x4C88, {0xB0, 0x47, 0x2A, 0x9F, 0x63, 0xE1, 0xD7, 0x05}};

inline constexpr uint16_t kTypeLibMajor = 1;
inline constexpr uint16_t kTypeLibMinor = 0;
inline constexpr plat::Lcid kTypeLibLcid = 0x409;
inline constexpr const char* kTypeLibName = "FENWICKATLV2Lib";
inline constexpr const char* kClassName = "FWCapi2";
inline constexpr const char* kInterfaceName = "IFWCapi2";

inline constexpr const char* kProgId = "FenwickATLv2.FWCapi2.1";
inline constexpr const char* kVersionIndependentProgId = "FenwickATLv2.FWCapi2";

// Help strings (UTF-8; the registry holds them in the ANSI code page).
inline constexpr const char* kClassDescription = "FenwickATLv2 安控元件組 CAPI 版 4.2 Class";
inline constexpr const char* kInterfaceHelp = "FenwickATLv2 安控元件組 CAPI 版 4.2 Interface";
inline constexpr const char* kTypeLibHelp = "FenwickATLv2 安控元件組 CAPI 版 4.2 Type Library";

inline constexpr const char* kThreadingModel = "Apartment";
// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE |
// RECOMPOSEONRESIZE
inline constexpr uint32_t kMiscStatus = 0x20191;
inline constexpr int kToolboxBitmapId = 102;

}  // namespace fw
