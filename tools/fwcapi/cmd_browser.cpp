// "fwcapi install-browser-host" and "fwcapi uninstall-browser-host": make the
// browser door reachable. The browsers find the native-messaging host through
// a small manifest in a folder of their own (per user or for the machine),
// which names the host program and the extension allowed to start it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "door.h"
#include "host_manifest.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/host/dynlib.h"
#include "platform/registry/registry.h"

namespace fwcapi {
namespace {

namespace fs = std::filesystem;

// Installs and removes the small JSON manifests through which Chromium and Firefox find the
// native-messaging host. Both subcommands parse their arguments into one Options value, then visit
// the chosen browsers in turn, with ManifestFolder giving the folder for each. A plain install
// first sees to the registration, and for the whole machine to the allow-list as well, before it
// writes a manifest. With --root only the files below that folder are written. The handlers return
// the exit status: 0 on success, 1 when a step fails, and whatever UsageError gives for bad
// arguments.
constexpr const char* kInstallUsage =
    "  fwcapi install-browser-host [--user|--system] [--chromium] [--firefox] [--root=DIR]\n"
    "      let pages in Chromium and Firefox reach the component through its extension:\n"
    "      registers the control when needed and writes the native-messaging host's\n"
    "      manifest where the browsers look (default: --user, both browsers). --system\n"
    "      (as root) installs for every user: the manifests in the system's folders, the\n"
    "      registration and an empty machine allow-list in the machine's data root\n"
    "      (/var/lib/fenwick-atl); --root=DIR (with --system) writes only the manifests,\n"
    "      below DIR, for packaging";
constexpr const char* kUninstallUsage =
    "  fwcapi uninstall-browser-host [--user|--system] [--chromium] [--firefox] [--root=DIR]\n"
    "      remove those manifests (the control stays registered; with --system, add\n"
    "      --unregister to remove the machine's registration as well)";

// With system false the manifests go to the user's own folders. A root is only accepted together
// with system, and ParseOptions leaves at least one of the two browser flags set.
struct Options {
  bool system = false;
  bool chromium = false;
  bool firefox = false;
  bool unregister = false;
  std::string root;
};

// Returns false with the exit status in *status when the arguments are wrong; *status is untouched
// on success. Conflicts are checked after the loop, so the order of the options does not matter.
bool ParseOptions(const char* cmd, const std::vector<std::string>& args, Options* o, int* status) {
  bool user = false;
  for (const auto& a : args) {
    if (a == "--user") {
      user = true;
    } else if (a == "--system") {
      o->system = true;
    } else if (a == "--chromium") {
      o->chromium = true;
    } else if (a == "--firefox") {
      o->firefox = true;
    } else if (a.rfind("--root=", 0) == 0) {
      // The 7 is the length of "--root=", so "--root=/tmp/pkg" gives "/tmp/pkg". An empty value
      // leaves root empty, which counts as no root at all.
      o->root = a.substr(7);
    } else if (a == "--unregister" && std::string(cmd) == "uninstall-browser-host") {
      o->unregister = true;
    } else {
      *status = UsageError(cmd, "unknown option " + a);
      return false;
    }
  }
  if (user && o->system) {
    *status = UsageError(cmd, "--user and --system exclude each other");
    return false;
  }
  if (!o->root.empty() && !o->system) {
    *status = UsageError(cmd, "--root=DIR places the system-wide folders: it needs --system");
    return false;
  }
  if (o->unregister && !o->system) {
    *status = UsageError(cmd, "--unregister removes the machine's registration: it needs --system");
    return false;
  }
  // Naming no browser means both. With --firefox alone, chromium stays false and Chromium's
  // manifest is left as it is.
  if (!o->chromium && !o->firefox) o->chromium = o->firefox = true;
  return true;
}

// ManifestFolder is where a browser looks for native-messaging hosts.
std::string ManifestFolder(bool chromium, const Options& o, std::string* error) {
  if (o.system) {
    // An empty root gives the real system path, while "/tmp/pkg" gives
    // "/tmp/pkg/etc/chromium/native-messaging-hosts".
    return o.root + (chromium ? "/etc/chromium/native-messaging-hosts"
                              : "/usr/lib/mozilla/native-messaging-hosts");
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    *error = "HOME is not set, so there is no per-user folder (use --system)";
    // The empty string is the failure signal both callers test for; *error then holds the reason.
    return {};
  }
  return std::string(home) +
         (chromium ? "/.config/chromium/NativeMessagingHosts" : "/.mozilla/native-messaging-hosts");
}

// Tries FWCAPI_NMHOST_PATH first, then the folder of the running program, and falls back to the
// bare name when that folder cannot be found. The result goes into the manifest as the program to
// start.
std::string HostProgram() {
  // A package names where the host will be installed, not where it is built.
  if (const char* v = std::getenv("FWCAPI_NMHOST_PATH"); v != nullptr && *v != '\0') return v;
  std::error_code ec;
  // On Linux this link points at the running executable, so a tool at /usr/bin/fwcapi yields
  // /usr/bin/fwcapi-nmhost. The error_code form keeps a failed read from throwing.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "fwcapi-nmhost";
  return (self.parent_path() / "fwcapi-nmhost").string();
}

// EnsureAllowList makes the machine allow-list key, empty, where it is
// missing: a site's own package or an administrator adds its origins.
bool EnsureAllowList() {
  fw::plat::RegKey key;
  if (fw::plat::RegKey::Create(fw::plat::RootKey::kLocalMachine,
                               "Software\\KOVA\\FenwickATLv2\\AllowedOrigins", &key) != 0) {
    std::fprintf(stderr, "fwcapi install-browser-host: cannot make the machine allow-list\n");
    return false;
  }
  return true;
}

// CallEntryPoint loads the library at `path` and calls its registration
// entry point `entry`; false, with a message, when either fails.
bool CallEntryPoint(const char* cmd, const std::string& path, const char* entry,
                    const char* doing) {
  std::string error;
  // Must outlive the call through fn below, since the function's code lives in the loaded library.
  fw::plat::DynamicLibrary lib;
  if (!lib.Load(path, &error)) {
    std::fprintf(stderr, "fwcapi %s: cannot load %s: %s\n", cmd, path.c_str(), error.c_str());
    return false;
  }
  auto fn = lib.Function<long (*)()>(entry);
  // A missing entry point and a nonzero result are reported alike; only 0 counts as success.
  if (fn == nullptr || fn() != 0) {
    std::fprintf(stderr, "fwcapi %s: %s %s failed\n", cmd, doing, path.c_str());
    return false;
  }
  return true;
}

// EnsureRegistered registers the control unless it is reachable already.
bool EnsureRegistered() {
  std::string error;
  // Creating the control through its registered name is the test itself: if that works, nothing is
  // registered again.
  if (MakeDoor("progid", {}, &error) != nullptr) return true;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(LibraryPath(), ec);
  // Falls back to the path as given when it cannot be resolved, so a resolving error alone does
  // not stop the registration.
  const std::string path = ec ? LibraryPath() : canonical.string();
  if (!CallEntryPoint("install-browser-host", path, "DllRegisterServer", "registering")) {
    return false;
  }
  std::printf("registered the control (%s)\n", path.c_str());
  return true;
}

// Registration comes before the manifests, so a failure there leaves no new manifest pointing at a
// control that cannot be created. Running it again is harmless to the files, as each manifest is
// simply rewritten.
int Install(const std::vector<std::string>& args) {
  Options o;
  int status = 0;
  if (!ParseOptions("install-browser-host", args, &o, &status)) return status;
  // A staging tree for a package gets the manifests only; the package
  // registers the control when it is installed.
  if (o.root.empty()) {
    // The order matters: UseMachineRoot has to succeed before the allow-list is made, and the
    // registration below follows both, so that they land in the machine's data root.
    if (o.system && (!UseMachineRoot("install-browser-host") || !EnsureAllowList())) return 1;
    if (!EnsureRegistered()) return 1;
  }
  const std::string program = HostProgram();
  for (bool chromium : {true, false}) {
    if (chromium ? !o.chromium : !o.firefox) continue;
    std::string error;
    const std::string folder = ManifestFolder(chromium, o, &error);
    if (folder.empty()) {
      std::fprintf(stderr, "fwcapi install-browser-host: %s\n", error.c_str());
      return 1;
    }
    std::error_code ec;
    // The result in ec is not tested here, because a folder that could not be made shows up as a
    // failed write below.
    fs::create_directories(folder, ec);
    const std::string file = folder + "/" + kHostName + ".json";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << HostManifest(chromium, program);
    // Closing flushes the buffered text, so an error such as a full disk is in the stream's state
    // before the test that follows.
    out.close();
    if (!out) {
      std::fprintf(stderr, "fwcapi install-browser-host: cannot write %s\n", file.c_str());
      return 1;
    }
    std::printf("%s: %s\n", chromium ? "chromium" : "firefox", file.c_str());
  }
  return 0;
}

// UnregisterMachine removes the control's registration and the machine
// allow-list from the machine's data root.
bool UnregisterMachine() {
  // Without a data root there is no machine registration to remove, which counts as success.
  if (!fs::is_directory(fw::plat::SystemDataRoot())) return true;
  // Has to come before the entry point and the DeleteTree call, as both are meant to work on the
  // machine's registration and not the user's.
  fw::plat::SetMachineScope(fw::plat::MachineScope::kSystem);
  if (!CallEntryPoint("uninstall-browser-host", LibraryPath(), "DllUnregisterServer",
                      "unregistering")) {
    return false;
  }
  // Deletes the key above AllowedOrigins, so the origins that sites or administrators added go
  // with it.
  const uint32_t e = fw::plat::RegKey::DeleteTree(fw::plat::RootKey::kLocalMachine,
                                                  "Software\\KOVA\\FenwickATLv2");
  // A key that is already gone is fine, so a repeated uninstall does not fail here.
  if (e != 0 && e != fw::plat::err::kFileNotFound) {
    std::fprintf(stderr, "fwcapi uninstall-browser-host: cannot remove the machine allow-list\n");
    return false;
  }
  std::printf("unregistered the control for every user\n");
  return true;
}

int Uninstall(const std::vector<std::string>& args) {
  Options o;
  int status = 0;
  if (!ParseOptions("uninstall-browser-host", args, &o, &status)) return status;
  // Runs before any manifest is removed; if it fails, the manifests stay and the command can be
  // repeated.
  if (o.unregister && !UnregisterMachine()) return 1;
  for (bool chromium : {true, false}) {
    if (chromium ? !o.chromium : !o.firefox) continue;
    std::string error;
    const std::string folder = ManifestFolder(chromium, o, &error);
    if (folder.empty()) {
      std::fprintf(stderr, "fwcapi uninstall-browser-host: %s\n", error.c_str());
      return 1;
    }
    const std::string file = folder + "/" + kHostName + ".json";
    std::error_code ec;
    // A file that does not exist returns false with ec clear, so it is reported as "was not there"
    // and the status stays 0. The folder itself is kept, since other hosts may have manifests in
    // it.
    const bool removed = fs::remove(file, ec);
    if (ec) {
      std::fprintf(stderr, "fwcapi uninstall-browser-host: cannot remove %s\n", file.c_str());
      return 1;
    }
    std::printf("%s: %s %s\n", chromium ? "chromium" : "firefox", file.c_str(),
                removed ? "removed" : "was not there");
  }
  return 0;
}

FWCAPI_SUBCOMMAND("install-browser-host", kInstallUsage, Install);
FWCAPI_SUBCOMMAND("uninstall-browser-host", kUninstallUsage, Uninstall);

}  // namespace
}  // namespace fwcapi
