// The control's registration as data: every key and value that
// DllRegisterServer writes below HKEY_CLASSES_ROOT, with the library's path
// left as a placeholder. The library expands it with its own path; the
// installer's registry entries are written from the same table, so an
// installed control and a self-registered one look the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Placeholders in a value: the library's full path and its folder.
inline constexpr std::string_view kModulePathMark = "<module>";
inline constexpr std::string_view kModuleFolderMark = "<folder>";

struct RegistrationEntry {
  std::string key;                  // below HKEY_CLASSES_ROOT
  std::optional<std::string> name;  // empty: the key alone; "": its default value
  std::string value;                // REG_SZ text, UTF-8, with the placeholders
};

// RegistrationEntries lists the keys (each before its values) in writing
// order. `platformKey` is the type library's platform subkey ("win64" for a
// 64-bit library, "win32" for a 32-bit one).
std::vector<RegistrationEntry> RegistrationEntries(std::string_view platformKey);
// OwnPlatformKey is the platform subkey of this build of the library.
std::string_view OwnPlatformKey();

// The keys that registration replaces whole (nothing older survives below
// them), and all the keys that unregistration removes with what is below.
std::vector<std::string> ReplacedRegistrationTrees();
std::vector<std::string> RemovedRegistrationTrees();
// The type library's own key, removed at unregistration when no other
// version is left below it.
std::string TypeLibraryKey();

// ExpandRegistrationValue puts `modulePath` and its folder in the
// placeholders' places.
std::string ExpandRegistrationValue(std::string_view value, const std::string& modulePath);

}  // namespace fw
