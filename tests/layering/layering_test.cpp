// The layering of the source tree, checked on every include:
//
// - every folder of src/ has a place in the order below (kOrder) and includes
//   only its own folder and folders of a lower place: base, then the DER
//   module and the crypto primitives, the platform, the subsystems, the
//   engine, the interface; so an include that goes up the order, or between
//   two folders of one place, is refused;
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

// The order of the folders of src/: a folder may include its own folder and
// the folders of a lower place, never one of its own place or above.
struct Place {
  std::string_view folder;
  int place;
};
constexpr Place kOrder[] = {
    {"base", 0},                       // byte buffer, secrets, error list
    {"der", 1},        {"crypto", 1},  // DER; digests, DES, codecs
    {"platform", 2},                   // the stand-in for the system
    {"host", 3},       {"ui", 3},      // host utilities; dialogs
    {"cert", 4},       {"enroll", 4},  // certificates; enrolment
    {"pfx", 5},                        // PFX files
    {"crypto_ops", 6}, {"sign", 6},    // hashing and encryption; signing
    {"engine", 7},                     // CapiEngine
    {"interface", 8},                  // the control and the exports
};

// PlaceOf is the folder's place in the order, -1 for a folder without one.
int PlaceOf(std::string_view folder) {
  for (const Place& p : kOrder) {
    if (p.folder == folder) return p.place;
  }
  return -1;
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
  if (!inSrc || target == layer) return "";
  const int mine = PlaceOf(layer);
  if (mine < 0) return "src/" + layer + " has no place in the order";
  const int theirs = PlaceOf(target);
  if (theirs < 0) return target + " is not a folder of src/ with a place in the order";
  if (theirs >= mine) return layer + " may not include " + target + ", which is not below it";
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
      // The order: down is allowed, up and sideways are not.
      {"src/platform/cert/cert_context.cpp", "der/der.h", false, true},
      {"src/sign/pkcs7_builder.cpp", "der/der.h", false, true},
      {"src/crypto_ops/envelope_op.cpp", "pfx/pfx_store.h", false, true},
      {"src/der/der.cpp", "crypto/codec.h", false, false},
      {"src/crypto/digest.cpp", "der/der.h", false, false},
      {"src/crypto/digest.cpp", "platform/core/last_error.h", false, false},
      {"src/cert/cert_store.cpp", "pfx/pfx_store.h", false, false},
      {"src/pfx/pfx_store.cpp", "crypto_ops/hash_op.h", false, false},
      {"src/ui/host.cpp", "host/host_facts.h", false, false},
      {"src/sign/sign_ops.cpp", "crypto_ops/sym_op.h", false, false},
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
