// "fwcapi register" and "fwcapi unregister": load the library and run its
// self-registration entry points, as a registration tool does.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "door.h"
#include "platform/core/storage.h"
#include "platform/host/dynlib.h"
#include "platform/ole/oleaut.h"
#include "platform/registry/registry.h"

namespace fwcapi {
namespace {

using fw::plat::HRESULT;

namespace fs = std::filesystem;

constexpr const char* kRegisterUsage =
    "  fwcapi register [--system] [LIBRARY]\n"
    "      register the control (ProgID, class, type library) with LIBRARY as its server\n"
    "      (default: the library beside this program); --system (as root) registers it for\n"
    "      every user, in the machine's data root";
constexpr const char* kUnregisterUsage =
    "  fwcapi unregister [--system] [LIBRARY]\n"
    "      remove the control's registration (--system: the one for every user)";

int RunEntryPoint(const char* subcommand, const char* entry, std::vector<std::string> args) {
  if (!args.empty() && args[0] == "--system") {
    args.erase(args.begin());
    if (!UseMachineRoot(subcommand)) return 1;
  }
  if (args.size() > 1) return UsageError(subcommand, "at most one library");
  const std::string path = args.empty() ? LibraryPath() : args[0];
  fw::plat::DynamicLibrary lib;
  std::string error;
  if (!lib.Load(path, &error)) {
    std::fprintf(stderr, "fwcapi %s: cannot load %s: %s\n", subcommand, path.c_str(),
                 error.c_str());
    return 1;
  }
  auto fn = lib.Function<HRESULT (*)()>(entry);
  if (fn == nullptr) {
    std::fprintf(stderr, "fwcapi %s: %s does not export %s\n", subcommand, path.c_str(), entry);
    return 1;
  }
  const HRESULT hr = fn();
  if (hr != 0) {
    std::fprintf(stderr, "fwcapi %s: %s failed (0x%08X)\n", subcommand, entry,
                 static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s: %s succeeded\n", path.c_str(), entry);
  return 0;
}

int Register(const std::vector<std::string>& args) {
  return RunEntryPoint("register", "DllRegisterServer", args);
}

int Unregister(const std::vector<std::string>& args) {
  return RunEntryPoint("unregister", "DllUnregisterServer", args);
}

FWCAPI_SUBCOMMAND("register", kRegisterUsage, Register);
FWCAPI_SUBCOMMAND("unregister", kUnregisterUsage, Unregister);

}  // namespace

// UseMachineRoot makes the machine's data root the home of HKCR and HKLM for
// the rest of this process (and the library it loads), creating the root
// for every user to read where it is missing.
bool UseMachineRoot(const char* cmd) {
  const fs::path root = fw::plat::SystemDataRoot();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) {
      std::fprintf(stderr, "fwcapi %s: cannot make %s (%s); --system needs root\n", cmd,
                   root.c_str(), ec.message().c_str());
      return false;
    }
    fs::permissions(root,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  fw::plat::SetMachineScope(fw::plat::MachineScope::kSystem);
  return true;
}

}  // namespace fwcapi
