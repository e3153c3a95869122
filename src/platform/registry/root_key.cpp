#include "platform/core/codepage.h"
#include "platform/registry/registry.h"

namespace fw::plat {

bool ParseRootKey(std::string_view name, RootKey* out) {
  struct Alias {
    const char* a;
    const char* b;
    RootKey key;
  };
  static constexpr Alias kAliases[] = {
      {"HKCR", "HKEY_CLASSES_ROOT", RootKey::kClassesRoot},
      {"HKCU", "HKEY_CURRENT_USER", RootKey::kCurrentUser},
      {"HKLM", "HKEY_LOCAL_MACHINE", RootKey::kLocalMachine},
  };
  for (const auto& al : kAliases) {
    if (MbCompareNoCase(name, al.a) == 0 || MbCompareNoCase(name, al.b) == 0) {
      *out = al.key;
      return true;
    }
  }
  return false;
}

}  // namespace fw::plat
