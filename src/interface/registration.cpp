#include "interface/registration.h"

#include <functional>
#include <string>
#include <vector>

#include "engine/module_info.h"
#include "interface/registration_table.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/ole/ole.h"
#include "platform/registry/registry.h"

namespace fw {
namespace {

using plat::RegKey;
using plat::RootKey;

constexpr uint32_t kErrorFileNotFound = 2;

HRESULT FromWin32(uint32_t e) {
  return e == 0 ? plat::kSOk : static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu));
}

uint32_t RemoveTree(const std::string& path) {
  uint32_t e = RegKey::DeleteTree(RootKey::kClassesRoot, path);
  return e == kErrorFileNotFound ? 0 : e;
}

// Removes HKCR\path when nothing is left below it.
uint32_t RemoveIfEmpty(const std::string& path) {
  RegKey k;
  uint32_t e = RegKey::Open(RootKey::kClassesRoot, path, plat::kKeyRead, &k);
  if (e == kErrorFileNotFound) return 0;
  if (e != 0) return e;
  std::string sub;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (k.EnumKey(0, &sub) == 0 || k.EnumValue(0, &name, &type, &data) == 0) return 0;
  k.Close();
  return RemoveTree(path);
}

// Write creates every key of the table and sets its values, texts stored in
// the ANSI code page.
uint32_t Write(const std::string& module) {
  for (const auto& tree : ReplacedRegistrationTrees()) {
    if (uint32_t e = RemoveTree(tree); e != 0) return e;
  }
  RegKey k;
  for (const auto& entry : RegistrationEntries(OwnPlatformKey())) {
    // Each key comes before its values.
    if (!entry.name) {
      k.Close();
      if (uint32_t e = RegKey::Create(RootKey::kClassesRoot, plat::Utf8ToAnsi(entry.key), &k);
          e != 0) {
        return e;
      }
      continue;
    }
    const std::string value = ExpandRegistrationValue(entry.value, module);
    if (uint32_t e = k.SetString(*entry.name, plat::Utf8ToAnsi(value)); e != 0) return e;
  }
  return 0;
}

uint32_t InTransaction(const std::function<uint32_t()>& body) { return plat::RegTransaction(body); }

}  // namespace

HRESULT RegisterServer(const std::string& modulePath) {
  ModuleStateGuard guard;
  if (modulePath.empty()) return plat::kEUnexpected;
  // The registry keeps the path in the ANSI code page; a path with a
  // character that code page lacks ("café" under 950) would be stored as
  // another path that loads nothing, so it is refused before anything is
  // written.
  if (plat::AnsiToUtf8(plat::Utf8ToAnsi(modulePath)) != modulePath) {
    return FromWin32(plat::err::kNoUnicodeTranslation);
  }
  return FromWin32(InTransaction([&]() -> uint32_t { return Write(modulePath); }));
}

HRESULT UnregisterServer() {
  ModuleStateGuard guard;
  return FromWin32(InTransaction([]() -> uint32_t {
    for (const std::string& key : RemovedRegistrationTrees()) {
      if (uint32_t e = RemoveTree(key); e != 0) return e;
    }
    // The library's key goes with its last version.
    return RemoveIfEmpty(TypeLibraryKey());
  }));
}

}  // namespace fw
