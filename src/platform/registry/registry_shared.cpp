#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
// What the registry does the same way on every platform: root key names,
// moving an open key, and the value forms built on SetValue.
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

RegKey::RegKey(RegKey&& other) noexcept
    : id_(other.id_), writable_(other.writable_), store_(other.store_) {
  other.id_ = 0;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    id_ = other.id_;
    writable_ = other.writable_;
    store_ = other.store_;
    other.id_ = 0;
  }
  return *this;
}

uint32_t RegKey::CheckAlive(bool forWrite) const {
  if (id_ == 0) return err::kInvalidHandle;
  if (forWrite && !writable_) return err::kAccessDenied;
  return 0;
}

uint32_t RegKey::SetString(std::string_view name, std::string_view value) {
  std::string withNul(value);
  withNul.push_back('\0');
  return SetValue(name, kRegSz, withNul.data(), static_cast<uint32_t>(withNul.size()));
}

uint32_t RegKey::SetDword(std::string_view name, uint32_t value) {
  uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(name, kRegDword, le, 4);
}

}  // namespace fw::plat
