// Stand-in for the platform layer's last error while its own is not in this
// tree (CMake adds this file only then).
#include "platform/last_error.h"

namespace fw::plat {

namespace {
thread_local uint32_t g_lastError = 0;
}

uint32_t GetLastError() { return g_lastError; }
void SetLastError(uint32_t code) { g_lastError = code; }

}  // namespace fw::plat
