#include "interface/registration_table.h"

#include <cstdio>

#include "interface/identity.h"
#include "interface/ifwcapi2.h"
#include "platform/ole/ole.h"

namespace fw {
namespace {

std::string ClsidKey() { return "CLSID\\" + plat::GuidToString(kClsidFWCapi2); }
std::string LibidText() { return plat::GuidToString(kLibidFenwickAtlV2); }
std::string VersionText() {
  return std::to_string(kTypeLibMajor) + "." + std::to_string(kTypeLibMinor);
}
std::string TypeLibVersionKey() { return TypeLibraryKey() + "\\" + VersionText(); }
std::string InterfaceKey() { return "Interface\\" + plat::GuidToString(kIidIFWCapi2); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Table collects the entries: a key with its default value and named values.
class Table {
 public:
  void Key(const std::string& key, std::optional<std::string> defaultValue,
           std::initializer_list<std::pair<const char*, std::string>> values = {}) {
    out_.push_back({key, std::nullopt, {}});
    if (defaultValue) out_.push_back({key, std::string(), *defaultValue});
    for (const auto& [name, value] : values) out_.push_back({key, std::string(name), value});
  }
  std::vector<RegistrationEntry> Take() { return std::move(out_); }

 private:
  std::vector<RegistrationEntry> out_;
};

}  // namespace

std::string TypeLibraryKey() { return "TypeLib\\" + LibidText(); }

std::string_view OwnPlatformKey() { return sizeof(void*) == 8 ? "win64" : "win32"; }

std::vector<RegistrationEntry> RegistrationEntries(std::string_view platformKey) {
  const std::string module(kModulePathMark);
  const std::string clsid = plat::GuidToString(kClsidFWCapi2);
  const std::string clsidKey = ClsidKey();
  Table t;
  // The class script: the ProgIDs and the class with its in-process server.
  t.Key(kProgId, kClassDescription);
  t.Key(std::string(kProgId) + "\\CLSID", clsid);
  t.Key(kVersionIndependentProgId, kClassDescription);
  t.Key(std::string(kVersionIndependentProgId) + "\\CLSID", clsid);
  t.Key(std::string(kVersionIndependentProgId) + "\\CurVer", kProgId);
  t.Key(clsidKey, kClassDescription);
  t.Key(clsidKey + "\\ProgID", kProgId);
  t.Key(clsidKey + "\\VersionIndependentProgID", kVersionIndependentProgId);
  t.Key(clsidKey + "\\Programmable", std::nullopt);
  t.Key(clsidKey + "\\InprocServer32", module, {{"ThreadingModel", kThreadingModel}});
  t.Key(clsidKey + "\\Control", std::nullopt);
  t.Key(clsidKey + "\\Insertable", std::nullopt);
  t.Key(clsidKey + "\\ToolboxBitmap32", module + ", " + std::to_string(kToolboxBitmapId));
  t.Key(clsidKey + "\\MiscStatus", "0");
  t.Key(clsidKey + "\\MiscStatus\\1", std::to_string(kMiscStatus));
  t.Key(clsidKey + "\\TypeLib", LibidText());
  t.Key(clsidKey + "\\Version", VersionText());
  // The type library is resource 1 of the library itself, so the library's
  // path names it; the locale subkey is the library's locale in hexadecimal.
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(kTypeLibLcid));
  const std::string version = TypeLibVersionKey();
  const std::string proxy = plat::GuidToString(plat::kClsidPsOaInterface);
  t.Key(version, kTypeLibHelp);
  t.Key(version + "\\FLAGS", "0");
  t.Key(version + "\\" + lcid, std::nullopt);
  t.Key(version + "\\" + lcid + "\\" + std::string(platformKey), module);
  t.Key(version + "\\HELPDIR", std::string(kModuleFolderMark));
  t.Key(InterfaceKey(), kInterfaceName);
  t.Key(InterfaceKey() + "\\ProxyStubClsid", proxy);
  t.Key(InterfaceKey() + "\\ProxyStubClsid32", proxy);
  t.Key(InterfaceKey() + "\\TypeLib", LibidText(), {{"Version", VersionText()}});
  return t.Take();
}

std::vector<std::string> ReplacedRegistrationTrees() {
  return {ClsidKey(), TypeLibVersionKey(), InterfaceKey()};
}

std::vector<std::string> RemovedRegistrationTrees() {
  return {kProgId, kVersionIndependentProgId, ClsidKey(), TypeLibVersionKey(), InterfaceKey()};
}

std::string ExpandRegistrationValue(std::string_view value, const std::string& modulePath) {
  std::string out;
  while (!value.empty()) {
    if (value.substr(0, kModulePathMark.size()) == kModulePathMark) {
      out += modulePath;
      value.remove_prefix(kModulePathMark.size());
    } else if (value.substr(0, kModuleFolderMark.size()) == kModuleFolderMark) {
      out += FolderOf(modulePath);
      value.remove_prefix(kModuleFolderMark.size());
    } else {
      out += value.front();
      value.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace fw
