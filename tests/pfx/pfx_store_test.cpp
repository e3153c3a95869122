// PfxStore: opening PFX files with their codes, and the key containers an
// import leaves or removes.
#include "pfx/pfx_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pfx/pfx_fixtures.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_prov.h"
#include "support/test_env.h"

namespace fw {
namespace {

using test::PfxFixtures;

// Opens PFX files through PfxStore inside the test process and compares the returned pair of error
// codes with the key containers then present in the data root. Opening imports the file's keys
// into containers and closing deletes them, unless the owner has cleared deleteKeysOnClose, so
// several tests count containers after a store's scope has ended. The fixture files are shared
// between tests, while database connections are closed after each one. The last test searches an
// open file for certificates by filter, key usage and time.
class PfxStoreTest : public test::DataRootTest {
 protected:
  // Runs before the base class's destructor, so no database connection is still open when the base
  // tears down its part.
  ~PfxStoreTest() override { plat::Database::CloseAllForTesting(); }
  PfxFixtures& fx() { return PfxFixtures::Get(); }

  // A failed listing is reported here, so the empty list it may return cannot pass for "no
  // containers". ASSERT macros do not compile in a function that returns a value.
  static std::vector<plat::KeyContainerInfo> Containers() {
    std::vector<plat::KeyContainerInfo> list;
    EXPECT_TRUE(plat::ListKeyContainers(&list));
    return list;
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = (root() / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(PfxStoreTest, OpenChecksInOrderAndKeepsTheSystemError) {
  // PKCS #12 derives different keys from no password and from an empty one, so the same
  // certificate and key are saved both ways. The table expects an empty string to open both files.
  const std::string nullPass = fx().LibraryPfx("libnull.pfx", {"ee.crt"}, {"ee.key"}, nullptr);
  const std::string emptyPass = fx().LibraryPfx("libempty.pfx", {"ee.crt"}, {"ee.key"}, "");
  struct Case {
    std::string what;
    std::string path;
    const char* password;
    int32_t code;
    uint32_t capi;
  };
  // The rows follow the order of the checks: a path is given (5005), the file can be read (5401),
  // it holds a PFX (5207), the password fits (5208). An empty path fails before any system call
  // matters, so its system code is 0.
  const Case cases[] = {
      {"empty path", "", "secret", 5005, 0},
      {"missing file", (root() / "missing.pfx").string(), "secret", 5401, plat::err::kFileNotFound},
      {"missing folder", (root() / "nowhere" / "a.pfx").string(), "secret", 5401,
       plat::err::kPathNotFound},
      {"zero bytes", WriteFile("zero.pfx", ""), "secret", 5401, plat::err::kHandleEof},
      {"a folder", root().string(), "secret", 5401, plat::err::kAccessDenied},
      {"text file", WriteFile("text.pfx", "not a certificate file\n"), "secret", 5207,
       plat::err::kCryptEBadEncode},
      {"certificate, not PFX", fx().Path("ee.crt"), "secret", 5207, plat::err::kCryptEBadEncode},
      {"wrong password", fx().Modern(), "Secret", 5208, plat::err::kInvalidPassword},
      {"empty password for P", fx().Modern(), "", 5208, plat::err::kInvalidPassword},
      {"right password", fx().Modern(), "secret", 0, 0},
      {"old algorithms", fx().Legacy(), "secret", 0, 0},
      {"saved without password, empty", nullPass, "", 0, 0},
      {"saved without password, any other", nullPass, "x", 5208, plat::err::kInvalidPassword},
      {"empty password, empty", emptyPass, "", 0, 0},
      {"openssl's empty password", fx().NoPassword(), "", 0, 0},
      {"EC key", fx().EcPfx(), "secret", 0, 0},  // opens: the DSS provider keeps it
  };
  for (const Case& c : cases) {
    // A new store for each row: its destructor removes what a successful row imported, which is
    // why the check after the loop can expect no containers at all.
    PfxStore pfx;
    const ErrorPair r = pfx.Open(c.path, SecretText(c.password), 0);
    EXPECT_EQ(r.errorCode, c.code) << c.what;
    EXPECT_EQ(r.capiErrorCode, c.capi) << c.what << std::hex << " 0x" << r.capiErrorCode;
    EXPECT_EQ(pfx.is_open(), c.code == 0) << c.what;
  }
  EXPECT_TRUE(Containers().empty());
}

TEST_F(PfxStoreTest, CloseDeletesTheImportedContainersUnlessTheOwnerKeepsThem) {
  {
    PfxStore pfx;
    ASSERT_EQ(pfx.Open(fx().Modern(), SecretText("secret"), 0).errorCode, 0);
    // The file holds the leaf and both authorities but only the leaf's key, hence three
    // certificates and one container.
    EXPECT_EQ(pfx.Certificates().size(), 3u);
    EXPECT_EQ(Containers().size(), 1u);
    pfx.Close();
    EXPECT_EQ(pfx.lastCapiError, 0u);
    EXPECT_FALSE(pfx.is_open());
    EXPECT_TRUE(Containers().empty());
    EXPECT_TRUE(pfx.deleteKeysOnClose);
  }
  {
    PfxStore pfx;  // the destructor closes
    ASSERT_EQ(pfx.Open(fx().Modern(), SecretText("secret"), 0).errorCode, 0);
  }
  EXPECT_TRUE(Containers().empty());
  {
    PfxStore pfx;
    ASSERT_EQ(pfx.Open(fx().Modern(), SecretText("secret"), 0).errorCode, 0);
    // Clearing the flag leaves the container to the caller: the destructor at the end of this
    // scope still closes the store, yet one container is counted afterwards.
    pfx.deleteKeysOnClose = false;
  }
  EXPECT_EQ(Containers().size(), 1u);
}

TEST_F(PfxStoreTest, ASecondOpenClosesTheFirstImport) {
  PfxStore pfx;
  ASSERT_EQ(pfx.Open(fx().Modern(), SecretText("secret"), 0).errorCode, 0);
  // The name is copied before the second Open deletes this container. There is one container
  // before and after, so only the changed name shows that the first was replaced.
  const std::string first = Containers().at(0).name;
  ASSERT_EQ(pfx.Open(fx().Legacy(), SecretText("secret"), 0).errorCode, 0);
  std::vector<plat::KeyContainerInfo> now = Containers();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].name, first);
  // A failing open still closes the earlier import first.
  EXPECT_EQ(pfx.Open(fx().Modern(), SecretText("bad"), 0).errorCode, 5208);
  EXPECT_FALSE(pfx.is_open());
  EXPECT_TRUE(Containers().empty());
}

TEST_F(PfxStoreTest, OnlyTheExportableAndProtectedBitsOfTheFlagsCount) {
  // Bit 0 makes the key exportable and bit 1 protects it: 1 gives the first, 3 gives both, 4 and
  // 0x20 give neither. -1 sets every bit, but only those two take effect.
  const struct {
    int32_t flags;
    bool exportable;
    bool userProtected;
  } cases[] = {{0, false, false}, {4, false, false},    {1, true, false},
               {3, true, true},   {0x20, false, false}, {-1, true, true}};
  for (const auto& c : cases) {
    PfxStore pfx;
    ASSERT_EQ(pfx.Open(fx().Modern(), SecretText("secret"), c.flags).errorCode, 0);
    std::vector<plat::KeyContainerInfo> list = Containers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].keyStorage, "rsa") << c.flags;  // never the machine's key set
    ASSERT_EQ(list[0].keys.size(), 1u);
    EXPECT_EQ(list[0].keys[0].exportable, c.exportable) << c.flags;
    EXPECT_EQ(list[0].keys[0].userProtected, c.userProtected) << c.flags;
  }
}

TEST_F(PfxStoreTest, ReadOnlyStorageRefusesTheImportWithNtePerm) {
  // Connections opened earlier are dropped before the variable is set, so the import below has to
  // open the database under the read-only setting.
  plat::Database::CloseAllForTesting();
  test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
  PfxStore pfx;
  const ErrorPair r = pfx.Open(fx().Modern(), SecretText("secret"), 0);
  // A wrong password also gives 5208; only capiErrorCode tells the two apart.
  EXPECT_EQ(r.errorCode, 5208);
  EXPECT_EQ(r.capiErrorCode, plat::err::kNtePerm);
  // Closed while the variable is still set, so no connection opened as read-only is left for later
  // use.
  plat::Database::CloseAllForTesting();
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST_F(PfxStoreTest, FindFirstSearchesTheFileUnderAFilter) {
  // The root comes first but has no key, and the key bags name no certificate, so each key has to
  // be matched to its certificate by the key itself.
  const std::string two =
      fx().LibraryPfx("two.pfx", {"root.crt", "ee.crt", "ee2.crt"}, {"ee.key", "ee2.key"}, "pw");
  PfxStore pfx;
  std::vector<plat::CertContext> found;
  EXPECT_EQ(pfx.FindFirst(&found, "", 0, 0), 5010);  // nothing open
  ASSERT_EQ(pfx.Open(two, SecretText("pw"), 0).errorCode, 0);
  // Turns the Unix time of the start of 2000 into a FileTime by shifting the epoch and scaling
  // seconds to ticks. The fixtures are made when the tests run, so none of their certificates was
  // valid then.
  const plat::FileTime y2000{static_cast<uint64_t>(946684800 + plat::kEpochDeltaSeconds) *
                             plat::kTicksPerSecond};
  struct Case {
    const char* filter;
    uint32_t flags;
    int32_t keyUsage;
    const plat::FileTime* when;
    int32_t code;
    const char* cn;
  };
  // Without a filter the first certificate with a key wins, here Wang Da. Key usage is matched by
  // bits: 0xC0 & 0x20 is 0, so Wang Da drops out and Lee (0x20) is found, while 0x10 fits neither
  // and gives 5017. Filter, usage and time each have their own failure code.
  const Case cases[] = {
      {"", 0, 0, nullptr, 0, "Wang Da"},  // the authority is never a candidate
      {"S_CN=Lee", 0x8, 0, nullptr, 0, "Lee"},
      {"S_C=TW,S_O=Bank,S_CN=Lee", 0, 0, nullptr, 0, "Lee"},
      {"", 0, 0x20, nullptr, 0, "Lee"},
      {"S_CN=Nobody", 0x8, 0, nullptr, 5010, nullptr},
      {"", 0, 0x10, nullptr, 5017, nullptr},
      {"", 0x4, 0, &y2000, 5012, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pfx.FindFirst(&found, c.filter, c.flags, c.keyUsage, c.when), c.code) << c.filter;
    if (c.code != 0) {
      // The list still holds the match of an earlier row, so FindFirst itself must empty it on
      // failure.
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].NameAttrString("2.5.4.3", false), c.cn) << c.filter;
    // The match must also lead to its private key; key spec 1 is the key exchange kind.
    std::optional<plat::KeyProvInfo> info = pfx.GetKeyProvInfo(found[0]);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->keySpec, 1u);
  }
}

}  // namespace
}  // namespace fw
