// The browser door's registration on Windows, over the stand-in registry:
// the manifests beside the host and each browser's key naming its manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_manifest.h"
#include "platform/core/storage.h"
#include "platform/registry/registry.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::RegKey;
using plat::RootKey;

class WindowsHostTest : public test::DataRootTest {
 protected:
  ~WindowsHostTest() override { plat::Database::CloseAllForTesting(); }

  // Default is the key's default value, or "<missing>".
  static std::string Default(RootKey root, const std::string& key) {
    RegKey k;
    if (RegKey::Open(root, key, plat::kKeyRead, &k) != 0) return "<missing>";
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (k.ReadValue("", &type, &data) != 0) return "<no value>";
    std::string s(data.begin(), data.end());
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(WindowsHostTest, EachBrowsersKeyNamesItsManifestForTheUserOrTheMachineAndGoesAlone) {
  const std::string folder = root().string();
  const char* other = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.example.other";
  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine" : "user");
    const RootKey rootKey = machine ? RootKey::kLocalMachine : RootKey::kCurrentUser;
    const RootKey otherRoot = machine ? RootKey::kCurrentUser : RootKey::kLocalMachine;
    {
      RegKey k;
      ASSERT_EQ(RegKey::Create(rootKey, other, &k), 0u);
      ASSERT_EQ(k.SetString("", "kept"), 0u);
    }
    std::string error;
    ASSERT_TRUE(fwcapi::InstallWindowsHost(machine, folder, &error)) << error;
    const struct {
      const char* key;
      const char* file;
    } expected[] = {
        {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.kova.fenwickatlv2",
         "com.kova.fenwickatlv2.chromium.json"},
        {"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.kova.fenwickatlv2",
         "com.kova.fenwickatlv2.chromium.json"},
        {"Software\\Mozilla\\NativeMessagingHosts\\com.kova.fenwickatlv2",
         "com.kova.fenwickatlv2.firefox.json"},
    };
    for (const auto& e : expected) {
      EXPECT_EQ(Default(rootKey, e.key), (root() / e.file).string()) << e.key;
      EXPECT_EQ(Default(otherRoot, e.key), "<missing>") << e.key;
    }
    // The manifests name the host beside them, and the extension each
    // browser lets start it.
    const std::string chromium = Read(root() / "com.kova.fenwickatlv2.chromium.json");
    const std::string firefox = Read(root() / "com.kova.fenwickatlv2.firefox.json");
    EXPECT_NE(chromium.find(R"("path": "fwcapi-nmhost.exe")"), std::string::npos) << chromium;
    EXPECT_NE(chromium.find(R"("allowed_origins": ["chrome-extension://)"), std::string::npos);
    EXPECT_NE(firefox.find(R"("allowed_extensions": ["fwcapi@fenwickatlv2.kova"])"),
              std::string::npos)
        << firefox;

    ASSERT_TRUE(fwcapi::UninstallWindowsHost(machine, &error)) << error;
    for (const auto& e : expected) EXPECT_EQ(Default(rootKey, e.key), "<missing>") << e.key;
    EXPECT_EQ(Default(rootKey, other), "kept");
    // The folders the installation made go with it when nothing else is in
    // them (here, a fresh registry); Chrome's, which holds the other host,
    // stays, as the other host's key shows above.
    for (const char* made : {"Software\\Mozilla", "Software\\Microsoft"}) {
      RegKey k;
      EXPECT_NE(RegKey::Open(rootKey, made, fw::plat::kKeyRead, &k), 0u) << made;
    }
    // Removing what is not there is fine.
    EXPECT_TRUE(fwcapi::UninstallWindowsHost(machine, &error)) << error;
  }
}

TEST_F(WindowsHostTest, AnUnwritableFolderFailsBeforeAnyKeyIsWritten) {
  std::string error;
  EXPECT_FALSE(fwcapi::InstallWindowsHost(false, (root() / "missing").string(), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(Default(RootKey::kCurrentUser,
                    "Software\\Mozilla\\NativeMessagingHosts\\com.kova.fenwickatlv2"),
            "<missing>");
}

}  // namespace
}  // namespace fw
