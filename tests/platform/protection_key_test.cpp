// The data root's protection key: never replaced while values sealed with it
// are stored, and refused when it is missing, damaged, foreign or exposed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/crypt/data_protection.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
// The high half of the CryptGenKey flags carries the key length in bits and the low half the
// option flags, so 1024 << 16 (0x04000000) can be combined with the exportable flag.
constexpr uint32_t k1024 = 1024u << 16;

class ProtectionKeyTest : public test::DataRootTest {
 protected:
  // A derived destructor runs before the base one, so the cached connections go while the
  // fixture's data root part still exists.
  ~ProtectionKeyTest() override { Database::CloseAllForTesting(); }

  std::filesystem::path KeyFile() const { return root() / "protection.key"; }

  static std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    // Removing the file first puts the bytes into a new one, so no mode from an earlier case
    // carries over.
    std::filesystem::remove(p);
    // The temporary stream is flushed and closed at the end of this statement, before the chmod.
    // An empty string still creates a file of zero bytes.
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), 0600);
  }

  // Makes a container "name" with an exportable key pair; true on success.
  static bool NewKey(const char* name) {
    ProvHandle prov;
    // Either step may fail, and both report through the last error, which the callers read right
    // after a false return.
    if (!CryptAcquireContext(prov.out(), name, kEnhanced, crypt::kProvRsaFull,
                             crypt::kCryptNewKeyset)) {
      return false;
    }
    KeyHandle key;
    return CryptGenKey(prov.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptExportable,
                       key.out());
  }
  // Exports the private key of container "name"; 0 or the last error.
  static uint32_t ExportPrivate(const char* name) {
    ProvHandle prov;
    if (!CryptAcquireContext(prov.out(), name, kEnhanced, crypt::kProvRsaFull, 0)) {
      return GetLastError();
    }
    KeyHandle key;
    if (!CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, key.out())) return GetLastError();
    uint32_t len = 0;
    // The call without a buffer only asks for the length; the second one fills a blob of that
    // size. A refusal at either call, or at CryptGetUserKey above, comes back as the code, so the
    // tests do not depend on which step notices the bad key.
    if (!CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len)) {
      return GetLastError();
    }
    std::vector<uint8_t> blob(len);
    if (!CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, blob.data(), &len)) {
      return GetLastError();
    }
    return 0;
  }
  // The key pairs stored in all containers.
  static size_t KeyPairCount() {
    std::vector<KeyContainerInfo> list;
    // An EXPECT is used because an ASSERT returns void and cannot stand in a function with a
    // result.
    EXPECT_TRUE(ListKeyContainers(&list));
    size_t n = 0;
    // Key pairs are counted, not containers, so a container without a pair adds nothing.
    for (const auto& c : list) n += c.keys.size();
    return n;
  }
};

TEST_F(ProtectionKeyTest, AMissingKeyIsNeverReplacedWhileSealedKeysExist) {
  ASSERT_TRUE(NewKey("first"));
  // This copy is the only way back once the file is removed below.
  const std::string original = ReadAll(KeyFile());
  ASSERT_EQ(original.size(), 32u);
  std::filesystem::remove(KeyFile());

  // A new key pair cannot be stored, and nothing is written: no key file,
  // no container.
  EXPECT_FALSE(NewKey("second"));
  EXPECT_EQ(GetLastError(), err::kNteKeysetEntryBad);
  EXPECT_FALSE(std::filesystem::exists(KeyFile()));
  EXPECT_NE(ProtectionKeyProblem().find(KeyFile().string()), std::string::npos)
      << ProtectionKeyProblem();
  // Listing still works without the protection key; only using the private key needs it.
  EXPECT_EQ(KeyPairCount(), 1u);
  EXPECT_EQ(ExportPrivate("first"), err::kNteKeysetEntryBad);

  // Putting the original back restores everything.
  WriteAll(KeyFile(), original);
  EXPECT_EQ(ExportPrivate("first"), 0u);
  EXPECT_TRUE(NewKey("third"));
  EXPECT_EQ(ExportPrivate("third"), 0u);
}

TEST_F(ProtectionKeyTest, ABadKeyFileIsRefusedWithItsOwnCodeAndNothingWritten) {
  ASSERT_TRUE(NewKey("first"));
  const std::string original = ReadAll(KeyFile());
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    uint32_t code;
  };
  // The first three cases have 16, 33 and 0 bytes instead of 32. The foreign key has the right
  // length and mode, so only the values already sealed can give it away. The last two keep the
  // right bytes and differ in the mode alone.
  const Case cases[] = {
      {"short", original.substr(0, 16), 0600, err::kFileCorrupt},
      {"long", original + "x", 0600, err::kFileCorrupt},
      {"empty", "", 0600, err::kFileCorrupt},
      {"foreign", std::string(32, '\x5a'), 0600, err::kNteKeysetEntryBad},
      {"readable by others", original, 0644, err::kInvalidSecurityDescr},
      {"writable by the group", original, 0620, err::kInvalidSecurityDescr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // WriteAll leaves mode 0600, so the case's own mode has to be set after it.
    WriteAll(KeyFile(), c.bytes);
    ::chmod(KeyFile().c_str(), c.mode);
    EXPECT_EQ(ExportPrivate("first"), c.code);
    // The label doubles as a container name not used before, which rules out a failure because the
    // container already exists.
    EXPECT_FALSE(NewKey(c.what));
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_NE(ProtectionKeyProblem().find("protection.key"), std::string::npos);
    EXPECT_EQ(KeyPairCount(), 1u);
    EXPECT_EQ(ReadAll(KeyFile()), c.bytes);  // left as it was found
  }
  // The first key pair must have survived all six refused attempts.
  WriteAll(KeyFile(), original);
  EXPECT_EQ(ExportPrivate("first"), 0u);
}

TEST_F(ProtectionKeyTest, AKeyFileOfAnotherOwnerIsRefused) {
  // Only root may give a file away, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the file to another user";
  ASSERT_TRUE(NewKey("first"));
  // Bytes and mode stay as they were; the owner is the only thing wrong with the file.
  ASSERT_EQ(::chown(KeyFile().c_str(), 65534, 65534), 0);
  EXPECT_EQ(ExportPrivate("first"), err::kInvalidOwner);
  ASSERT_EQ(::chown(KeyFile().c_str(), 0, 0), 0);
  EXPECT_EQ(ExportPrivate("first"), 0u);
}

TEST_F(ProtectionKeyTest, SealedValuesCarryTheKeyTheyWereSealedWith) {
  std::vector<uint8_t> sealed;
  const std::vector<uint8_t> secret = {1, 2, 3, 4};
  ASSERT_TRUE(ProtectData(secret, "purpose", &sealed));
  // A sealed value from another data root names another key.
  test::TempDir other;
  std::vector<uint8_t> foreign;
  {
    // The variable points at the other root for this block only, so the unsealing below uses the
    // first root's key again. Secret and purpose are the same, which leaves the key as the
    // difference.
    test::ScopedEnv home("FWCAPI_HOME", other.str().c_str());
    ASSERT_TRUE(ProtectData(secret, "purpose", &foreign));
  }
  SecureBytes plain;
  ASSERT_TRUE(UnprotectData(sealed, "purpose", &plain));
  EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.end()), secret);
  EXPECT_FALSE(UnprotectData(foreign, "purpose", &plain));
  EXPECT_EQ(GetLastError(), err::kNteKeysetEntryBad);
  // Here the key is the right one and only the purpose differs, hence bad data and not a bad key
  // entry.
  EXPECT_FALSE(UnprotectData(sealed, "another purpose", &plain));
  EXPECT_EQ(GetLastError(), err::kNteBadData);
}

TEST_F(ProtectionKeyTest, TheFirstKeyIsMadeOnceWithPrivateModes) {
  ASSERT_TRUE(NewKey("first"));
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = ReadAll(KeyFile());
  ASSERT_TRUE(NewKey("second"));
  // The second key pair must be sealed with the key already there; a new one would make the first
  // pair unreadable.
  EXPECT_EQ(ReadAll(KeyFile()), key);
}

// A data root the component makes for itself is the user's alone; the
// database and the key inside it too.
TEST_F(ProtectionKeyTest, ADataRootMadeByTheComponentIsPrivate) {
  Database::CloseAllForTesting();
  // Neither of the two levels exists yet, so the component has to create the parent as well.
  const std::filesystem::path made = root() / "made" / "here";
  {
    test::ScopedEnv home("FWCAPI_HOME", made.c_str());
    ASSERT_TRUE(NewKey("first"));
    // The connection to the made root is closed before the variable switches back.
    Database::CloseAllForTesting();
  }
  // The directory needs the execute bit to be entered, hence 0700 against 0600 for the files.
  const struct {
    std::filesystem::path path;
    unsigned mode;
  } want[] = {{made, 0700}, {made / "protection.key", 0600}, {made / "platform.db", 0600}};
  for (const auto& w : want) {
    struct stat st {};
    ASSERT_EQ(::stat(w.path.c_str(), &st), 0) << w.path;
    EXPECT_EQ(st.st_mode & 0777, w.mode) << w.path;
  }
}

}  // namespace
}  // namespace fw::plat
