// The operating system's own version record, which each platform's host file
// gives and the shared version functions (os_version.cpp) report unless a
// test replaced it.
#pragma once

#include "platform/host/host.h"

namespace fw::plat {

// SystemOsVersion fills the whole record (the server R2 metric included);
// false with the last error set when the system cannot say.
bool SystemOsVersion(OsVersionInfo* out);

}  // namespace fw::plat
