// Test fixtures shared by every test folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fw::test {

// TempDir creates a fresh folder under the system's temporary folder and
// removes it (recursively) when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// ScopedEnv sets (or, with a null value, unsets) an environment variable and
// restores the previous value when destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// DataRootTest gives every test a fresh, empty data root (FWCAPI_HOME) so that
// registry, stores and key containers never leak between tests or into the
// user's real data; the user's own tokens stay out of sight too
// (FWCAPI_PKCS11_MODULE=none; test::SoftToken gives a test its own), and so
// does a registration installed for every user of the machine
// (FWCAPI_SYSTEM_HOME names a machine root inside the test's folder).
class DataRootTest : public ::testing::Test {
 protected:
  DataRootTest();
  ~DataRootTest() override;
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  ScopedEnv tokens_;
  ScopedEnv machine_;
};

// Path of a program built into build/bin (FWCAPI_TEST_BIN overrides), e.g. "fwcapi".
std::string BinPath(const std::string& program);
// Path of a file in build/lib (FWCAPI_TEST_LIB), e.g. "libFenwickATLv2.so".
std::string LibPath(const std::string& file);
// Path of a file under the source tree (FWCAPI_SOURCE_DIR).
std::string SourcePath(const std::string& relative);

// RunCommand runs a shell command, captures its standard output and returns
// its exit status.
int RunCommand(const std::string& command, std::string* out);

}  // namespace fw::test
