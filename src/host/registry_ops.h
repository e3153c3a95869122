// The registry operations that a page calls on the caller's behalf.
//
// The engine splits and checks the name first (SplitValuePath), then makes
// its protected-mode check, then calls the read or write.
#pragma once

#include <cstdint>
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

// RegistryRead reads the value below `root` as text: REG_SZ whole (up to its
// first NUL, however long), REG_DWORD as a signed decimal number. A key that
// cannot be opened sets errorCode 5906 with the registry's code; a missing
// or other-typed value gives "" and leaves the error pair as it is.
std::string RegistryRead(ErrorPair& err, plat::RootKey root, const ValuePath& path);
// RegistryWriteDword / RegistryWriteString write below HKEY_CURRENT_USER,
// creating missing keys; a failure sets errorCode 5906. Both return
// errorCode. The string is stored without a terminating NUL.
int32_t RegistryWriteDword(ErrorPair& err, const ValuePath& path, int32_t value);
int32_t RegistryWriteString(ErrorPair& err, const ValuePath& path, const std::string& value);

}  // namespace fw::host
