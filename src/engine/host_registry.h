// The registry operations that a page calls on the caller's behalf.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine_state.h"
#include "platform/registry/registry.h"

namespace fw {

// RegistryRead reads the value named by `path` ("key\path\value", split at
// the last "\") below `root` as text: REG_SZ up to 255 bytes, REG_DWORD as a
// signed decimal number. Sets errorCode 5005 (no "\"), 1500 (protected
// mode) or 5906 (key cannot be opened); a missing, too long or other-typed
// value gives an empty text with errorCode 0.
Text RegistryRead(EngineState& s, plat::RootKey root, const Text& path);
// RegistryWriteDword / RegistryWriteString write below HKEY_CURRENT_USER,
// creating missing keys; errorCode 5005, 1500 or 5906 as for reads.
int32_t RegistryWriteDword(EngineState& s, const Text& path, int32_t value);
int32_t RegistryWriteString(EngineState& s, const Text& path, const Text& value);

}  // namespace fw
