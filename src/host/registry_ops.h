// The registry operations that a page calls on the caller's behalf.
//
// The engine splits and checks the name first (SplitValuePath), then makes
// its protected-mode check, then calls the read or write.
//
// A desktop caller (the C exports, a program that names no site) reads and
// writes the real registry. A control that serves a web site does not: its
// HKEY_CURRENT_USER reads and writes go to a store of its own origin,
//   HKEY_CURRENT_USER\Software\KOVA\FenwickATLv2\SiteData\<origin>\<path>
// (what it wrote it reads back, and its paths keep their meaning inside it;
// another site and the real keys never see them), and its HKEY_LOCAL_MACHINE
// reads see only the component's own key Software\KOVA and the keys the
// machine's settings list as value names of
//   HKEY_LOCAL_MACHINE\Software\KOVA\FenwickATLv2\SiteReadableMachineKeys
// (each with everything below it); any other machine key answers 5906.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error_pair.h"
#include "platform/registry/registry.h"

namespace fw::host {

// A value's name split at its last "\": the key's path and the value's name
// (either may be empty: "\Count" is a value of the root key).
struct ValuePath {
  std::string key;
  std::string value;
};

// SplitValuePath splits "key\path\value" at the last "\" (never inside a
// double-byte character). An empty name or one without "\" sets errorCode
// 5005 and returns false.
bool SplitValuePath(ErrorPair& err, const std::string& name, ValuePath* out);

inline constexpr const char* kSiteDataKey = "Software\\KOVA\\FenwickATLv2\\SiteData";
inline constexpr const char* kSiteReadableMachineKeys =
    "Software\\KOVA\\FenwickATLv2\\SiteReadableMachineKeys";

// The caller: nullopt for a desktop caller, else the origin of the site a
// control serves.
using Site = std::optional<std::string>;

// SiteStoreKey is the key below HKEY_CURRENT_USER that holds a site's values.
std::string SiteStoreKey(const std::string& origin);

// RegistryRead reads the value below `root` as text: REG_SZ whole (up to its
// first NUL, however long), REG_DWORD as a signed decimal number. A key that
// does not exist sets errorCode 5906 and leaves capiErrorCode alone; a key
// that cannot be read for another reason (a damaged or unreadable store)
// sets 5906 with the registry's code. A missing or other-typed value gives
// "" and leaves the error pair as it is. A site's machine read outside what
// it may see sets 5906 alone.
std::string RegistryRead(ErrorPair& err, plat::RootKey root, const ValuePath& path,
                         const Site& site);
// RegistryWriteDword / RegistryWriteString write below HKEY_CURRENT_USER (a
// site: its own store), creating missing keys; a failure sets errorCode
// 5906. Both return errorCode. The string is stored without a terminating
// NUL.
int32_t RegistryWriteDword(ErrorPair& err, const ValuePath& path, int32_t value, const Site& site);
int32_t RegistryWriteString(ErrorPair& err, const ValuePath& path, const std::string& value,
                            const Site& site);

}  // namespace fw::host
