/*
 * Gives tests a private folder, scoped environment variables and a way to run programs.
 * DataRootTest combines the first two: it makes a folder, then points the data root and machine
 * root into it, and the variables reach the programs started by RunCommand because child processes
 * inherit them. Destructors undo everything in reverse order, so the variables are restored before
 * the folder is deleted.
 */
#include "support/test_env.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace fw::test {

namespace {

#ifdef _WIN32
// The C runtime has no setenv/unsetenv; an empty value removes the variable.
int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

// ExitStatus is the program's exit code from what pclose reports.
int ExitStatus(int status) {
#ifdef _WIN32
  return status;
#else
  // An exit code of 3 comes back as 3; a shell ended by a signal, or a failing pclose, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace

TempDir::TempDir() {
  // A fresh name that no other test (or process) holds: create_directory
  // fails on a folder that exists, so a clash draws again.
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("fwtest-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      // Leaves access to the owner alone, whatever the umask allowed.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner's rights back first, since a test may have taken them from the folder and
  // removal would then fail. The error-code overloads keep the destructor from throwing on such
  // failures.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// The old value is copied before the change, as setenv may invalidate the pointer from getenv.
// had_ tells a variable that was set but empty from one that was absent.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// dir_ is declared first, so its path is ready for both variables. The "machine" folder is only
// named here, not created.
DataRootTest::DataRootTest()
    : env_("FWCAPI_HOME", dir_.str().c_str()),
      tokens_("FWCAPI_PKCS11_MODULE", "none"),
      machine_("FWCAPI_SYSTEM_HOME", (dir_.path() / "machine").string().c_str()) {}
DataRootTest::~DataRootTest() = default;

std::string BinPath(const std::string& program) {
  const char* bin = std::getenv("FWCAPI_TEST_BIN");
  return std::string(bin != nullptr ? bin : FW_TEST_BIN_DIR) + "/" + program;
}

std::string SourcePath(const std::string& relative) {
  const char* src = std::getenv("FWCAPI_SOURCE_DIR");
  return std::string(src != nullptr ? src : FW_TEST_SOURCE_DIR) + "/" + relative;
}

std::string LibPath(const std::string& file) {
  const char* lib = std::getenv("FWCAPI_TEST_LIB");
  return std::string(lib != nullptr ? lib : FW_TEST_LIB_DIR) + "/" + file;
}

// Standard error is not captured unless the command redirects it. `out` may be null, and is
// emptied even when the command cannot start.
int RunCommand(const std::string& command, std::string* out) {
  if (out != nullptr) out->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buf{};
  size_t n = 0;
  // The pipe is read to its end even without `out`, so the program never stalls on a full pipe.
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    if (out != nullptr) out->append(buf.data(), n);
  }
  return ExitStatus(pclose(pipe));
}

}  // namespace fw::test
