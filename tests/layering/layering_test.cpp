// The layering of the source tree, checked on every include:
//
// - src/base includes only src/base;
// - src/platform includes only base, platform and the crypto primitives;
// - a subsystem (every other folder of src/ but engine and interface) never
//   includes the engine or the interface;
// - the engine never includes the interface;
// - only src/platform includes OpenSSL, SQLite, iconv, mbed TLS or POSIX
//   headers; tools may use POSIX (they are programs, not the library) but
//   reach the libraries through the platform; tests, fuzz targets and
//   benchmarks may use anything (OpenSSL is their reference implementation);
// - a *_internal.h is included only from its own folder (the rooms of the
//   platform count as one folder) and from the tests of that folder;
// - the build files say the same: no library of a subsystem, of the base or
//   of the platform links the engine or the interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_env.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The first path segment: "cert" of "src/cert/x.cpp" (after `root/`), or of
// "cert/cert_holder.h".
std::string FirstSegment(std::string_view path) {
  size_t slash = path.find('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

std::string Folder(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

bool IsForeignLibrary(std::string_view h) {
  for (std::string_view p : {"openssl/", "sqlite3", "iconv.h", "mbedtls/", "psa/"}) {
    if (StartsWith(h, p)) return true;
  }
  return false;
}

bool IsPosix(std::string_view h) {
  for (std::string_view p : {"sys/", "netinet/", "arpa/", "net/"}) {
    if (StartsWith(h, p)) return true;
  }
  for (std::string_view p :
       {"unistd.h",  "dlfcn.h",   "pthread.h", "fcntl.h",  "poll.h",    "dirent.h",   "spawn.h",
        "termios.h", "ifaddrs.h", "pwd.h",     "grp.h",    "netdb.h",   "malloc.h",   "semaphore.h",
        "syslog.h",  "sched.h",   "glob.h",    "libgen.h", "strings.h", "execinfo.h", "link.h"}) {
    if (h == p) return true;
  }
  return false;
}

// Violation names the rule that `file` (relative to the repository)
// breaks by including `header` (<...> when `angle`), or "" when it may.
std::string Violation(const std::string& file, const std::string& header, bool angle) {
  const std::string top = FirstSegment(file);
  const bool inSrc = top == "src";
  const std::string layer = inSrc ? FirstSegment(file.substr(4)) : "";
  if (angle) {
    if (inSrc && layer != "platform" && (IsForeignLibrary(header) || IsPosix(header))) {
      return "only the platform uses system libraries";
    }
    if (top == "tools" && IsForeignLibrary(header)) return "tools reach libraries via the platform";
    return "";
  }
  const std::string target = FirstSegment(header);
  if (EndsWith(header, "_internal.h")) {
    const std::string home = Folder(header);
    bool ok = false;
    if (inSrc) {
      const std::string mine = Folder(file.substr(4));
      ok = mine == home || (layer == "platform" && target == "platform");
    } else if (top == "tests") {
      ok = FirstSegment(file.substr(6)) == target;
    }
    if (!ok) return "internal header used outside its folder";
  }
  if (!inSrc) return "";
  if (layer == "base" && target != "base") return "base includes only base";
  if (layer == "platform" && target != "base" && target != "platform" && target != "crypto") {
    return "the platform includes only base, platform and crypto";
  }
  if (layer == "engine" && target == "interface") return "the engine never includes the interface";
  if (layer != "engine" && layer != "interface" && layer != "base" && layer != "platform" &&
      (target == "engine" || target == "interface")) {
    return "a subsystem never includes the engine or the interface";
  }
  return "";
}

TEST(Layering, TheRulesCatchEachKindOfFault) {
  struct Case {
    const char* file;
    const char* header;
    bool angle;
    bool allowed;
  };
  const Case cases[] = {
      {"src/cert/store_listing.h", "engine/engine_state.h", false, false},
      {"src/sign/signer.cpp", "interface/fwcapi2.h", false, false},
      {"src/newthing/x.cpp", "engine/capi_engine.h", false, false},
      {"src/engine/ops_cert.cpp", "cert/store_listing.h", false, true},
      {"src/engine/ops_cert.cpp", "interface/fwcapi2.h", false, false},
      {"src/interface/fwcapi2.h", "engine/capi_engine.h", false, true},
      {"src/base/error_pair.h", "platform/core/last_error.h", false, false},
      {"src/platform/crypt/crypt_sym.cpp", "crypto/des_block.h", false, true},
      {"src/platform/core/storage.cpp", "cert/cert_holder.h", false, false},
      {"src/pfx/pfx_store.cpp", "openssl/pkcs12.h", true, false},
      {"src/ui/host.cpp", "sys/socket.h", true, false},
      {"src/ui/host.cpp", "unistd.h", true, false},
      {"src/interface/dll_entry.cpp", "dlfcn.h", true, false},
      {"src/enroll/x.cpp", "mbedtls/bignum.h", true, false},
      {"src/crypto/codec.cpp", "cstring", true, true},
      {"src/platform/core/storage.cpp", "sqlite3.h", true, true},
      {"src/platform/host/process.cpp", "sys/wait.h", true, true},
      {"tools/fwcapi/cli.cpp", "unistd.h", true, true},
      {"tools/fwcapi/cli.cpp", "openssl/evp.h", true, false},
      {"tests/pfx/pfx_fixtures.cpp", "openssl/pkcs12.h", true, true},
      {"src/crypto/md5.cpp", "crypto/digest_internal.h", false, true},
      {"tests/crypto/digest_test.cpp", "crypto/digest_internal.h", false, true},
      {"src/cert/cert_holder.cpp", "crypto/digest_internal.h", false, false},
      {"tests/cert/x_test.cpp", "crypto/digest_internal.h", false, false},
      {"src/platform/cert/pkcs12.cpp", "platform/crypt/crypt_internal.h", false, true},
      {"src/pfx/pfx_store.cpp", "platform/crypt/crypt_internal.h", false, false},
      {"tools/fwcapi/door.cpp", "platform/cert/cert_internal.h", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Violation(c.file, c.header, c.angle).empty(), c.allowed)
        << c.file << " includes " << c.header;
  }
}

TEST(Layering, NoFileOfTheTreeBreaksTheRules) {
  const fs::path root = test::SourcePath("");
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> faults;
  size_t scanned = 0;
  for (const char* dir : {"src", "tools", "tests", "fuzz", "bench"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".cc" && ext != ".hpp") continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      ++scanned;
      while (std::getline(in, line)) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        std::string why = Violation(rel, m[2].str(), m[1].str() == "<");
        if (!why.empty()) {
          faults.push_back(rel + ":" + std::to_string(number) + ": " + m[2].str() + ": " + why);
        }
      }
    }
  }
  EXPECT_GT(scanned, 100u);  // the tree was found
  std::string report;
  for (const auto& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << report;
}

// The libraries each fw_module(...) of a folder's CMakeLists.txt links.
TEST(Layering, NoSubsystemLibraryLinksTheEngine) {
  const fs::path root = test::SourcePath("src");
  const std::regex module(R"(fw_module\(\s*(\w+)([^)]*)\))");
  const std::regex dep(R"(\bfw_(\w+))");
  std::vector<std::string> faults;
  size_t modules = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path file = entry.path() / "CMakeLists.txt";
    const std::string layer = entry.path().filename().string();
    if (!fs::exists(file) || layer == "engine" || layer == "interface") continue;
    std::ifstream in(file);
    std::string text, line;
    while (std::getline(in, line)) {
      if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      text += line + " ";
    }
    for (auto m = std::sregex_iterator(text.begin(), text.end(), module);
         m != std::sregex_iterator(); ++m) {
      ++modules;
      const std::string args = (*m)[2].str();
      for (auto d = std::sregex_iterator(args.begin(), args.end(), dep);
           d != std::sregex_iterator(); ++d) {
        const std::string target = (*d)[1].str();
        if (target.rfind("engine", 0) == 0 || target == "interface") {
          faults.push_back("src/" + layer + ": fw_" + (*m)[1].str() + " links fw_" + target);
        }
      }
    }
  }
  EXPECT_GT(modules, 5u);  // the build files were found
  std::string report;
  for (const auto& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << report;
}

}  // namespace
}  // namespace fw
