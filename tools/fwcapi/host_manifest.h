// The native-messaging host as the browsers find it: its name, the
// extension allowed to start it, its manifest, and on Windows the registry
// keys whose default value names the manifest file.
#pragma once

#include <string>

namespace fwcapi {

inline constexpr const char* kHostName = "com.kova.fenwickatlv2";
// The extension's ids: Chromium derives it from the key in its manifest,
// Firefox takes the one the manifest names.
inline constexpr const char* kChromiumExtension =
    "chrome-extension://ielofpnmkdcocbneekjoefhlplnagjkf/";
inline constexpr const char* kFirefoxExtension = "fwcapi@fenwickatlv2.kova";

// HostManifest is the manifest for Chromium-based browsers or Firefox naming
// `program` (on Windows it may be a name relative to the manifest's folder).
std::string HostManifest(bool chromium, const std::string& program);

// Windows: the manifests lie beside the host program under these names, and
// each browser reads the path of its manifest from the default value of its
// key below HKEY_CURRENT_USER (per user) or HKEY_LOCAL_MACHINE (per machine).
struct WindowsHostKey {
  const char* key;
  bool chromium;
};
inline constexpr WindowsHostKey kWindowsHostKeys[] = {
    {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.kova.fenwickatlv2", true},
    {"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.kova.fenwickatlv2", true},
    {"Software\\Mozilla\\NativeMessagingHosts\\com.kova.fenwickatlv2", false},
};
inline constexpr const char* kWindowsHostProgram = "fwcapi-nmhost.exe";
std::string WindowsManifestName(bool chromium);

// InstallWindowsHost writes both manifests into `folder` (the host
// program's) and points the browsers' keys at them; UninstallWindowsHost
// removes the keys (the manifests belong to the program's folder and go
// with it). False with `error` on a failure.
bool InstallWindowsHost(bool machine, const std::string& folder, std::string* error);
bool UninstallWindowsHost(bool machine, std::string* error);

}  // namespace fwcapi
