// host::HostFacts and the host operations for the page: the hardware
// addresses of the network adapters, the operating system's name and the
// user's home folder.
//
// Texts are byte strings in the process's ANSI code page.
#pragma once

#include <cstdint>
#include <string>

#include "base/error_pair.h"
#include "platform/host/host.h"

namespace fw::host {

// HostFacts: what the engine learns about the host once, when it is built.
struct HostFacts {
  plat::OsVersionInfo osVersionInfo;
  std::string homePath;

  // Probe reads the basic version record (size 148) and computes the home
  // folder: on major version 4 or lower the Windows directory's drive
  // followed by "\My Documents", otherwise "USERPROFILE" when it fits a
  // 260-byte buffer with its NUL, else empty.
  static HostFacts Probe();
};

// MacAddressText lists the hardware addresses of up to 16 adapters as
// "XX-XX-XX-XX-XX-XX", one line each. When the adapters cannot be listed it
// sets errorCode 5001 and gives "".
std::string MacAddressText(ErrorPair& err);

// OsName is the operating system's name from the extended version record,
// "" for versions of a known major version that have no name, and a fixed
// text when the record cannot be read. Touches no error code.
std::string OsName();

}  // namespace fw::host
