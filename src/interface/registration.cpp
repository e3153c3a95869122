#include "interface/registration.h"

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_info.h"
#include "interface/identity.h"
#include "interface/ifwcapi2.h"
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

struct NamedValue {
  const char* name;
  std::string value;
};

// Key creates HKCR\path with an optional default value and named REG_SZ
// values; texts are UTF-8 and stored in the ANSI code page.
uint32_t Key(const std::string& path, std::optional<std::string> defaultValue,
             std::initializer_list<NamedValue> values = {}) {
  RegKey k;
  if (uint32_t e = RegKey::Create(RootKey::kClassesRoot, plat::Utf8ToAnsi(path), &k); e != 0) {
    return e;
  }
  if (defaultValue) {
    if (uint32_t e = k.SetString("", plat::Utf8ToAnsi(*defaultValue)); e != 0) return e;
  }
  for (const auto& v : values) {
    if (uint32_t e = k.SetString(v.name, plat::Utf8ToAnsi(v.value)); e != 0) return e;
  }
  return 0;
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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

const std::string& ClsidText() {
  static const std::string s = plat::GuidToString(kClsidFWCapi2);
  return s;
}
const std::string& LibidText() {
  static const std::string s = plat::GuidToString(kLibidFenwickAtlV2);
  return s;
}
const std::string& IidText() {
  static const std::string s = plat::GuidToString(kIidIFWCapi2);
  return s;
}
std::string TypeLibVersionKey() {
  return "TypeLib\\" + LibidText() + "\\" + std::to_string(kTypeLibMajor) + "." +
         std::to_string(kTypeLibMinor);
}
std::string VersionText() {
  return std::to_string(kTypeLibMajor) + "." + std::to_string(kTypeLibMinor);
}

uint32_t WriteClass(const std::string& module) {
  const std::string clsidKey = "CLSID\\" + ClsidText();
  uint32_t e = 0;
  auto step = [&e](uint32_t r) {
    if (e == 0) e = r;
  };
  step(Key(kProgId, kClassDescription));
  step(Key(std::string(kProgId) + "\\CLSID", ClsidText()));
  step(Key(kVersionIndependentProgId, kClassDescription));
  step(Key(std::string(kVersionIndependentProgId) + "\\CLSID", ClsidText()));
  step(Key(std::string(kVersionIndependentProgId) + "\\CurVer", kProgId));
  // The class key is replaced whole, so that nothing of an older
  // registration survives below it.
  step(RemoveTree(clsidKey));
  step(Key(clsidKey, kClassDescription));
  step(Key(clsidKey + "\\ProgID", kProgId));
  step(Key(clsidKey + "\\VersionIndependentProgID", kVersionIndependentProgId));
  step(Key(clsidKey + "\\Programmable", std::nullopt));
  step(Key(clsidKey + "\\InprocServer32", module, {{"ThreadingModel", kThreadingModel}}));
  step(Key(clsidKey + "\\Control", std::nullopt));
  step(Key(clsidKey + "\\Insertable", std::nullopt));
  step(Key(clsidKey + "\\ToolboxBitmap32", module + ", " + std::to_string(kToolboxBitmapId)));
  step(Key(clsidKey + "\\MiscStatus", "0"));
  step(Key(clsidKey + "\\MiscStatus\\1", std::to_string(kMiscStatus)));
  step(Key(clsidKey + "\\TypeLib", LibidText()));
  step(Key(clsidKey + "\\Version", VersionText()));
  return e;
}

// The type library is resource 1 of the library itself, so the library's
// path names it; the locale subkey is the library's locale in hexadecimal.
uint32_t WriteTypeLib(const std::string& module) {
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(kTypeLibLcid));
  const std::string version = TypeLibVersionKey();
  const std::string iface = "Interface\\" + IidText();
  const std::string proxy = plat::GuidToString(plat::kClsidPsOaInterface);
  uint32_t e = 0;
  auto step = [&e](uint32_t r) {
    if (e == 0) e = r;
  };
  step(RemoveTree(version));
  step(Key(version, kTypeLibHelp));
  step(Key(version + "\\FLAGS", "0"));
  step(Key(version + "\\" + lcid + "\\win64", module));
  step(Key(version + "\\HELPDIR", FolderOf(module)));
  step(RemoveTree(iface));
  step(Key(iface, kInterfaceName));
  step(Key(iface + "\\ProxyStubClsid", proxy));
  step(Key(iface + "\\ProxyStubClsid32", proxy));
  step(Key(iface + "\\TypeLib", LibidText(), {{"Version", VersionText()}}));
  return e;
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
  return FromWin32(InTransaction([&]() -> uint32_t {
    if (uint32_t e = WriteClass(modulePath); e != 0) return e;
    return WriteTypeLib(modulePath);
  }));
}

HRESULT UnregisterServer() {
  ModuleStateGuard guard;
  return FromWin32(InTransaction([]() -> uint32_t {
    for (const std::string& key :
         {std::string(kProgId), std::string(kVersionIndependentProgId), "CLSID\\" + ClsidText(),
          TypeLibVersionKey(), "Interface\\" + IidText()}) {
      if (uint32_t e = RemoveTree(key); e != 0) return e;
    }
    // The library's key goes with its last version.
    return RemoveIfEmpty("TypeLib\\" + LibidText());
  }));
}

}  // namespace fw
