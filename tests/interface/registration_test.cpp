/*
 * Runs registration and unregistration against a registry under the test's data root and compares
 * complete dumps of HKEY_CLASSES_ROOT. Dump flattens the tree into lines, and Expected builds the
 * same lines for a given module path and folder, so one stray or missing key fails a test. Most
 * tests call RegisterServer and UnregisterServer directly; the last goes through the entry points
 * of the loaded library and must see its changes in the same registry.
 */
#include "interface/registration.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/registry/registry.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::RegKey;
using plat::RootKey;

// Dump lists every key and value below HKEY_CLASSES_ROOT\path, one line
// each ("key" or "key|name=value" with REG_SZ text in UTF-8), in name order.
void Dump(const std::string& path, std::vector<std::string>* out) {
  RegKey k;
  // A failed ASSERT leaves only this call of Dump; the callers carry on, but the test is already
  // marked as failed.
  ASSERT_EQ(RegKey::Open(RootKey::kClassesRoot, path, plat::kKeyRead, &k), 0u) << path;
  out->push_back(path);
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Any result other than 0 ends the loop, so an enumeration error looks like the end of the list
  // and shows up as missing lines.
  for (uint32_t i = 0; k.EnumValue(i, &name, &type, &data) == 0; ++i) {
    std::string text(data.begin(), data.end());
    // REG_SZ data may be stored with its terminating NUL, which would make the text differ from
    // the expected literal.
    if (type == plat::kRegSz && !text.empty() && text.back() == '\0') text.pop_back();
    // The unnamed default value is shown as "@". Text is converted from the ANSI code page, so the
    // Chinese descriptions compare as UTF-8.
    out->push_back(
        path + "|" + (name.empty() ? "@" : name) + "=" +
        (type == plat::kRegSz ? plat::AnsiToUtf8(text) : "<type " + std::to_string(type) + ">"));
  }
  std::vector<std::string> subs;
  std::string sub;
  // Nothing is sorted here: the order of the dump is the order in which the registry enumerates.
  for (uint32_t i = 0; k.EnumKey(i, &sub) == 0; ++i) subs.push_back(sub);
  // Children of the root get no leading backslash: "" and "CLSID" give "CLSID", while "CLSID" and
  // "X" give "CLSID\X".
  for (const auto& s : subs) Dump(path.empty() ? s : path + "\\" + s, out);
}

// Takes a snapshot of the whole root. Even an empty registry gives one line, the empty path of the
// root itself.
std::vector<std::string> DumpAll() {
  std::vector<std::string> out;
  Dump("", &out);
  return out;
}

// Also used to plant a stale subkey below the class, so it has to be the same key that
// registration writes.
constexpr const char* kClsidKey = "CLSID\\{3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44}";
constexpr const char* kDesc = "FenwickATLv2 安控元件組 CAPI 版 4.2 Class";

// The lines must stand in Dump's order, because the vectors are compared position by position: a
// key, then its values, then its subkeys, depth first. The module path appears under
// InprocServer32, ToolboxBitmap32 and win64, and the folder only under HELPDIR. A new registry
// entry needs its line at the sorted place.
std::vector<std::string> Expected(const std::string& module, const std::string& folder) {
  const std::string c = kClsidKey;
  const std::string lib = "TypeLib\\{6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}";
  const std::string itf = "Interface\\{9C4B81F3-27AE-4D06-8E5C-B3E0471A9C62}";
  const std::string ps = "{00020424-0000-0000-C000-000000000046}";
  return {
      "",
      "CLSID",
      c,
      c + "|@=" + kDesc,
      c + "\\Control",
      c + "\\InprocServer32",
      c + "\\InprocServer32|@=" + module,
      c + "\\InprocServer32|ThreadingModel=Apartment",
      c + "\\Insertable",
      c + "\\MiscStatus",
      c + "\\MiscStatus|@=0",
      c + "\\MiscStatus\\1",
      c + "\\MiscStatus\\1|@=131473",
      c + "\\ProgID",
      c + "\\ProgID|@=FenwickATLv2.FWCapi2.1",
      c + "\\Programmable",
      c + "\\ToolboxBitmap32",
      c + "\\ToolboxBitmap32|@=" + module + ", 102",
      c + "\\TypeLib",
      c + "\\TypeLib|@={6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}",
      c + "\\Version",
      c + "\\Version|@=1.0",
      c + "\\VersionIndependentProgID",
      c + "\\VersionIndependentProgID|@=FenwickATLv2.FWCapi2",
      "FenwickATLv2.FWCapi2",
      std::string("FenwickATLv2.FWCapi2|@=") + kDesc,
      "FenwickATLv2.FWCapi2\\CLSID",
      "FenwickATLv2.FWCapi2\\CLSID|@={3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44}",
      "FenwickATLv2.FWCapi2\\CurVer",
      "FenwickATLv2.FWCapi2\\CurVer|@=FenwickATLv2.FWCapi2.1",
      "FenwickATLv2.FWCapi2.1",
      std::string("FenwickATLv2.FWCapi2.1|@=") + kDesc,
      "FenwickATLv2.FWCapi2.1\\CLSID",
      "FenwickATLv2.FWCapi2.1\\CLSID|@={3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44}",
      "Interface",
      itf,
      itf + "|@=IFWCapi2",
      itf + "\\ProxyStubClsid",
      itf + "\\ProxyStubClsid|@=" + ps,
      itf + "\\ProxyStubClsid32",
      itf + "\\ProxyStubClsid32|@=" + ps,
      itf + "\\TypeLib",
      itf + "\\TypeLib|@={6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}",
      itf + "\\TypeLib|Version=1.0",
      "TypeLib",
      lib,
      lib + "\\1.0",
      lib + "\\1.0|@=FenwickATLv2 安控元件組 CAPI 版 4.2 Type Library",
      lib + "\\1.0\\409",
      lib + "\\1.0\\409\\win64",
      lib + "\\1.0\\409\\win64|@=" + module,
      lib + "\\1.0\\FLAGS",
      lib + "\\1.0\\FLAGS|@=0",
      lib + "\\1.0\\HELPDIR",
      lib + "\\1.0\\HELPDIR|@=" + folder,
  };
}

class RegistrationTest : public test::DataRootTest {
 protected:
  ~RegistrationTest() override { plat::Database::CloseAllForTesting(); }
  // The default value "kept" adds a second line per key to the dump, so losing the value is
  // noticed as well as losing the key.
  static void AddKey(const std::string& path) {
    RegKey k;
    ASSERT_EQ(RegKey::Create(RootKey::kClassesRoot, path, &k), 0u);
    ASSERT_EQ(k.SetString("", "kept"), 0u);
  }
};

TEST_F(RegistrationTest, RegistersExactlyTheScriptAndTheTypeLibrary) {
  ASSERT_EQ(RegisterServer("/opt/fenwick/lib/libFenwickATLv2.so"), plat::kSOk);
  EXPECT_EQ(DumpAll(), Expected("/opt/fenwick/lib/libFenwickATLv2.so", "/opt/fenwick/lib"));
  // Registering again (from elsewhere) replaces the server and leaves
  // nothing stale below the class.
  AddKey(std::string(kClsidKey) + "\\Stale");
  // The exact comparison that follows proves two things at once: the planted Stale key is gone,
  // and each place holding the module path was updated.
  ASSERT_EQ(RegisterServer("/usr/lib/libFenwickATLv2.so"), plat::kSOk);
  EXPECT_EQ(DumpAll(), Expected("/usr/lib/libFenwickATLv2.so", "/usr/lib"));
}

TEST_F(RegistrationTest, APathTheCodePageCannotHoldIsRefusedAndNothingWritten) {
  // The snapshot is compared again after the refusal, so a registration that wrote some keys
  // before noticing the bad path would fail.
  const std::vector<std::string> before = DumpAll();
  // "é" has no place in code page 950: stored, the path would name nothing.
  EXPECT_EQ(RegisterServer("/opt/café/libFenwickATLv2.so"), static_cast<HRESULT>(0x80070459));
  EXPECT_EQ(DumpAll(), before);
  // Traditional Chinese folders are fine, and read back as written.
  ASSERT_EQ(RegisterServer("/opt/憑證/libFenwickATLv2.so"), plat::kSOk);
  EXPECT_EQ(DumpAll(), Expected("/opt/憑證/libFenwickATLv2.so", "/opt/憑證"));
}

TEST_F(RegistrationTest, UnregisteringRemovesOnlyWhatRegistrationWrote) {
  // Plants neighbours inside the three containers that registration shares with other components:
  // another class, another version of the same type library and another interface.
  AddKey("CLSID\\{00000000-1111-2222-3333-444444444444}");
  AddKey("TypeLib\\{6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}\\2.0");
  AddKey("Interface\\{00000000-1111-2222-3333-555555555555}");
  // Taken after planting, so the snapshot already contains CLSID, TypeLib and Interface, and
  // removing any of them would show.
  const std::vector<std::string> before = DumpAll();
  ASSERT_EQ(RegisterServer("/opt/fenwick/lib/libFenwickATLv2.so"), plat::kSOk);
  ASSERT_EQ(UnregisterServer(), plat::kSOk);
  EXPECT_EQ(DumpAll(), before);
  // Without the other version the library's key goes too; "CLSID" stays.
  RegKey::DeleteTree(RootKey::kClassesRoot, "TypeLib\\{6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}\\2.0");
  // With its last neighbour gone CLSID holds nothing but our class, which makes the next
  // unregistration the one that could wrongly remove the container.
  RegKey::DeleteTree(RootKey::kClassesRoot, "CLSID\\{00000000-1111-2222-3333-444444444444}");
  ASSERT_EQ(RegisterServer("/opt/fenwick/lib/libFenwickATLv2.so"), plat::kSOk);
  ASSERT_EQ(UnregisterServer(), plat::kSOk);
  RegKey k;
  EXPECT_EQ(RegKey::Open(RootKey::kClassesRoot, "CLSID", plat::kKeyRead, &k), 0u);
  // Result 2 is the Win32 code for a key that was not found. Earlier the 2.0 version kept this key
  // alive; now nothing is left below it.
  EXPECT_EQ(RegKey::Open(RootKey::kClassesRoot, "TypeLib\\{6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}",
                         plat::kKeyRead, &k),
            2u);
  EXPECT_EQ(RegKey::Open(RootKey::kClassesRoot, "FenwickATLv2.FWCapi2", plat::kKeyRead, &k), 2u);
  // Unregistering what is not registered is fine.
  EXPECT_EQ(UnregisterServer(), plat::kSOk);
}

TEST_F(RegistrationTest, TheLibraryRegistersItselfByItsFullPath) {
  const std::string lib = test::LibPath("libFenwickATLv2.so");
  char real[PATH_MAX];
  // The expected text needs the resolved absolute path, since the path from LibPath may be
  // relative or run through a link.
  ASSERT_NE(realpath(lib.c_str(), real), nullptr);
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllUnregisterServer"));
  ASSERT_TRUE(reg != nullptr && unreg != nullptr);
  ASSERT_EQ(reg(), plat::kSOk);
  const std::string module = real;
  // The folder is everything before the last slash: "/a/b/lib.so" gives "/a/b".
  EXPECT_EQ(DumpAll(), Expected(module, module.substr(0, module.rfind('/'))));
  ASSERT_EQ(unreg(), plat::kSOk);
  std::vector<std::string> left = DumpAll();
  // Nothing was planted in this test, so the three containers created by registration stay behind
  // empty, next to the root's own line.
  EXPECT_EQ(left, (std::vector<std::string>{"", "CLSID", "Interface", "TypeLib"}));
  // Comes last because reg and unreg point into the library and are invalid once it is unloaded.
  dlclose(h);
}

}  // namespace
}  // namespace fw
