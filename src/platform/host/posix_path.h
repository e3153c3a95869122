// Paths and errors of the POSIX file system, for the platform's Linux files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::plat {

// NativePath converts an ANSI path to the UTF-8 path the file system takes,
// with every "\" turned into "/".
std::string NativePath(std::string_view ansiPath);

// Win32ErrorFromErrno maps a POSIX errno value to the Win32 error number the
// same failure has on Windows. `path` (native form) tells a missing file (2)
// from a missing folder on its way (3); it may be empty.
uint32_t Win32ErrorFromErrno(int errnoValue, std::string_view nativePath = {});

}  // namespace fw::plat
