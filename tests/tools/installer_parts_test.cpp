// The installer's registry rows against what the library's own registration
// writes: installed with a path, both give the same keys and values.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "interface/registration.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/registry/registry.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::RegKey;
using plat::RootKey;

// A file that can't be opened fails the test but doesn't stop it: the expectation is non-fatal, so
// an empty string comes back and the comparison then fails as well.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Lines: every key ("key") and value ("key|name=value", "@" the default).
void AddKey(std::string key, std::set<std::string>* out) {
  // Puts in the key and then each parent, cutting at the last backslash until none is left:
  // `A\B\C` adds `A\B\C`, `A\B` and `A`. Dump meets the parents as keys of their own, so the
  // expected set has to hold them too.
  for (;;) {
    out->insert(key);
    const size_t slash = key.rfind('\\');
    if (slash == std::string::npos) return;
    key.resize(slash);
  }
}

// Walks the tree depth first from `path`. A failed assertion returns from this call only, so the
// callers above it go on with their other subkeys.
void Dump(const std::string& path, std::set<std::string>* out) {
  RegKey k;
  ASSERT_EQ(RegKey::Open(RootKey::kClassesRoot, path, plat::kKeyRead, &k), 0u) << path;
  // The root has no name and AddKey never yields an empty key for a named one, so it is left out.
  if (!path.empty()) out->insert(path);
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; k.EnumValue(i, &name, &type, &data) == 0; ++i) {
    std::string text(data.begin(), data.end());
    // Drops one terminating NUL, as the installer's rows carry none. The value's type is read but
    // isn't part of the line.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    out->insert(path + "|" + (name.empty() ? "@" : name) + "=" + plat::AnsiToUtf8(text));
  }
  std::vector<std::string> subs;
  std::string sub;
  for (uint32_t i = 0; k.EnumKey(i, &sub) == 0; ++i) subs.push_back(sub);
  for (const auto& s : subs) Dump(path.empty() ? s : path + "\\" + s, out);
}

// Installed reads the package's rows as the installer would write them for
// the library at `module` in `folder`: the file and folder names replaced,
// the tokens given their texts, "*" rows as keys alone.
std::set<std::string> Installed(const std::string& wxi, const std::string& sql,
                                const std::string& module, const std::string& folder) {
  // Maps token to text: the second capture, the value being replaced, is the index and the first
  // is what replaces it.
  std::map<std::string, std::string> texts;
  const std::regex statement(R"(SET `Value` = '([^']*)' WHERE `Value` = '([^']*)')");
  for (std::sregex_iterator it(sql.begin(), sql.end(), statement), end; it != end; ++it) {
    texts[(*it)[2]] = (*it)[1];
  }
  // Turns the four-character escapes `[\[]` and `[\]]` back into plain brackets: `[\[]x[\]]`
  // becomes `[x]`.
  auto literal = [](std::string s) {
    for (auto [from, to] : {std::pair{"[\\[]", "["}, std::pair{"[\\]]", "]"}}) {
      for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, 4, to);
    }
    return s;
  };
  std::set<std::string> out;
  const std::regex row(
      R"re(<RegistryValue Root="HKCR" Key="([^"]*)"(?: Name="([^"]*)")? Type="string" Value="([^"]*)"/>)re");
  size_t rows = 0;
  for (std::sregex_iterator it(wxi.begin(), wxi.end(), row), end; it != end; ++it, ++rows) {
    const std::string key = literal((*it)[1]);
    const std::string name = (*it)[2];
    AddKey(key, &out);
    if (name == "*") continue;
    std::string value = (*it)[3];
    // A token must be the whole value. It is swapped first, so that path marks inside its text are
    // still replaced below.
    if (texts.count(value) != 0) value = texts[value];
    for (auto [mark, text] : {std::pair{std::string("[#FenwickATLv2.dll]"), module},
                              std::pair{std::string("[INSTALLDIR]"), folder}}) {
      for (size_t at; (at = value.find(mark)) != std::string::npos;) {
        value.replace(at, mark.size(), text);
      }
    }
    // Escapes are undone last; done earlier, an escaped `[\[]INSTALLDIR[\]]` would turn into a
    // mark and be replaced by the folder.
    out.insert(key + "|" + (name.empty() ? "@" : literal(name)) + "=" + literal(value));
  }
  // Rows the pattern doesn't match are skipped without a word, so the count guards against a
  // layout it no longer reads.
  EXPECT_GT(rows, 20u);
  return out;
}

class InstallerPartsTest : public test::DataRootTest {
 protected:
  ~InstallerPartsTest() override { plat::Database::CloseAllForTesting(); }
};

TEST_F(InstallerPartsTest, TheX64RowsAreWhatTheLibraryRegistersForItself) {
  const std::string module = "/opt/fenwick/lib/libFenwickATLv2.so";
  ASSERT_EQ(RegisterServer(module), plat::kSOk);
  std::set<std::string> registered;
  Dump("", &registered);
  const std::string dir = test::SourcePath("tools/msi/generated/");
  // Set equality works both ways: a row missing from the package fails, and so does one the
  // library doesn't write.
  EXPECT_EQ(Installed(Read(dir + "registration-x64.wxi"), Read(dir + "registry-texts.sql"), module,
                      "/opt/fenwick/lib"),
            registered);
}

}  // namespace
}  // namespace fw
