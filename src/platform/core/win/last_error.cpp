// On Windows the platform's last error is the thread's own system last error,
// so a failing system call and a failing platform call leave it in one place.
#include "platform/core/last_error.h"

#include "platform/core/win/windows_internal.h"

namespace fw::plat {

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace fw::plat
