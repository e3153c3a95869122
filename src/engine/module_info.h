// The library's identity as its version resource records it.
#pragma once

#include <cstdint>

#include "platform/host/module_state.h"

namespace fw {

// The name the application object derives from the library's file name.
inline constexpr const char* kAppName = "FenwickATLv2";
inline constexpr uint16_t kFileVersion[4] = {4, 2, 2, 69};
inline constexpr const char* kFileDescription = "FenwickATL Module";
inline constexpr const char* kInternalName = "FenwickATL";
inline constexpr const char* kOriginalFilename = "FenwickATL.DLL";
inline constexpr const char* kProductName = "FenwickATL 安控元件組 CAPI 版 4.2";  // UTF-8

// LibraryModuleState is this library's module state (its application name).
const plat::ModuleState* LibraryModuleState();

// ModuleStateGuard makes this library's module state current for its scope,
// as every door does for the length of a call.
class ModuleStateGuard : public plat::ModuleStateGuard {
 public:
  ModuleStateGuard() : plat::ModuleStateGuard(LibraryModuleState()) {}
};

// RegisterModuleVersionRecord makes the library's version resource readable
// through the platform (by file name and by full path). Idempotent.
void RegisterModuleVersionRecord();

}  // namespace fw
