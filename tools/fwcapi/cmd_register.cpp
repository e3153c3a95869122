// "fwcapi register" and "fwcapi unregister": load the library and run its
// self-registration entry points, as a registration tool does.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "door.h"
#include "platform/host/dynlib.h"
#include "platform/ole/oleaut.h"

namespace fwcapi {
namespace {

using fw::plat::BSTR;
using fw::plat::HRESULT;
using fw::plat::OLECHAR;

constexpr const char* kRegisterUsage =
    "  fwcapi register [LIBRARY]\n"
    "      register the control (ProgID, class, type library) with LIBRARY as its server\n"
    "      (default: the library beside this program)";
constexpr const char* kUnregisterUsage =
    "  fwcapi unregister [LIBRARY]\n"
    "      remove the control's registration";

int RunEntryPoint(const char* subcommand, const char* entry, const std::vector<std::string>& args) {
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
}  // namespace fwcapi
