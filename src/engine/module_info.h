// The library's identity as its version resource records it.
#pragma once

#include <cstdint>

namespace fw {

// The name the application object derives from the library's file name.
inline constexpr const char* kAppName = "FenwickATLv2";
inline constexpr uint16_t kFileVersion[4] = {4, 2, 2, 69};
inline constexpr const char* kFileDescription = "FenwickATL Module";
inline constexpr const char* kInternalName = "FenwickATL";
inline constexpr const char* kOriginalFilename = "FenwickATL.DLL";
inline constexpr const char* kProductName = "FenwickATL 安控元件組 CAPI 版 4.2";  // UTF-8

// RegisterModuleVersionRecord makes the library's version resource readable
// through the platform (by file name and by full path). Idempotent.
void RegisterModuleVersionRecord();

}  // namespace fw
