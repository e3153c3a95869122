// What the operations answer when the data root fails them: a full disk, a
// damaged database, a read-only data root, a lost protection key. None of
// these may look like success, an empty store or a wrong password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/capi_engine.h"
#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/registry/registry.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::Bstr;
using test::PfxFixtures;
namespace err = plat::err;

using test::U;
using test::W;

class StorageFailureTest : public test::DataRootTest {
 protected:
  ~StorageFailureTest() override { plat::Database::CloseAllForTesting(); }
  PfxFixtures& fx() { return PfxFixtures::Get(); }
  const std::string& dir() { return fx().dir(); }
  std::filesystem::path Db() const { return root() / "platform.db"; }

  // Imports the usual file; the engine's error code.
  int32_t Import(CapiEngine& e, const char* name = "modern.pfx") {
    return e.ImportPfxToIE(W(dir()), W(name), W("secret"), 0, 0);
  }
  // Every write fails as on a full disk (SQLite's SQLITE_FULL, 13).
  struct FullDisk : test::ScopedWriteFailure {
    FullDisk() : test::ScopedWriteFailure(13) {}
  };
  static size_t KeyContainers() {
    std::vector<plat::KeyContainerInfo> list;
    plat::ListKeyContainers(&list);
    return list.size();
  }
  // Overwrites the middle of the database file (past its header).
  void Damage(const std::string& with) {
    plat::Database::CloseAllForTesting();
    std::fstream f(Db(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(Db()) / 2));
    f << with;
  }
};

TEST_F(StorageFailureTest, AFullDiskIsReportedAsItselfNeverAsAWrongPassword) {
  fx().Modern();
  CapiEngine e;
  // The tables exist and the protection key is made; then the disk fills.
  ASSERT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\A"), W("1")), 0);
  ASSERT_EQ(Import(e), 0);
  const size_t before = KeyContainers();
  FullDisk full;

  EXPECT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 5203);
  EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kDiskFull);
  EXPECT_EQ(KeyContainers(), before);

  e.state().error.capiErrorCode = 0;
  EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\B"), W(std::string(20000, 'x'))), 5906);
  EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kDiskFull);
}

TEST_F(StorageFailureTest, ALostProtectionKeyFailsTheImportWithItsCode) {
  fx().Modern();
  CapiEngine e;
  ASSERT_EQ(Import(e), 0);
  std::filesystem::remove(root() / "protection.key");
  EXPECT_EQ(Import(e), 5203);
  EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kNteKeysetEntryBad);
  EXPECT_FALSE(std::filesystem::exists(root() / "protection.key"));
}

TEST_F(StorageFailureTest, ADamagedDatabaseIsNeverAnEmptyStoreAndTakesNoWrites) {
  fx().Modern();
  {
    CapiEngine e;
    ASSERT_EQ(Import(e), 0);
    ASSERT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\A"), W("1")), 0);
  }
  struct Case {
    const char* what;
    std::function<void()> harm;
  };
  const std::vector<uint8_t> good = [&] {
    plat::Database::CloseAllForTesting();
    std::ifstream f(Db(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }();
  const Case cases[] = {
      {"garbage", [&] { std::ofstream(Db(), std::ios::binary) << std::string(8192, 'g'); }},
      {"truncated", [&] { std::filesystem::resize_file(Db(), 100); }},
      {"emptied", [&] { std::filesystem::resize_file(Db(), 0); }},
      {"damaged page", [&] { Damage(std::string(4096, '\xff')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::Database::CloseAllForTesting();
    std::filesystem::remove(root() / "platform.db-wal");
    std::filesystem::remove(root() / "platform.db-shm");
    std::ofstream(Db(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(good.data()),
               static_cast<std::streamsize>(good.size()));
    c.harm();
    const auto sizeBefore = std::filesystem::file_size(Db());

    CapiEngine e;
    EXPECT_EQ(e.GetIECertCount(), 0);
    EXPECT_EQ(e.GetErrorCode(), 5201);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kFileCorrupt);
    EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\B"), W("2")), 5906);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kFileCorrupt);
    EXPECT_EQ(U(e.RegReadHKCU(W("Software\\Test\\A"))), "");
    EXPECT_EQ(e.GetErrorCode(), 5906);
    EXPECT_NE(Import(e), 0);
    EXPECT_NE(e.GetErrorCode(), 5208);
    EXPECT_EQ(std::filesystem::file_size(Db()), sizeBefore);
  }
}

TEST_F(StorageFailureTest, AReadOnlyDataRootIsReadWithoutWritingIntoIt) {
  fx().Modern();
  {
    CapiEngine e;
    ASSERT_EQ(Import(e), 0);
    ASSERT_EQ(e.RegWriteHKCUInt(W("Software\\Test\\N"), 7), 0);
  }
  plat::Database::CloseAllForTesting();  // a clean close folds the log in
  ASSERT_FALSE(std::filesystem::exists(root() / "platform.db-wal"));
  test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
  ::chmod(root().c_str(), 0555);
  {
    CapiEngine e;
    EXPECT_EQ(e.GetIECertCount(), 1);
    EXPECT_EQ(e.GetErrorCode(), 0);
    EXPECT_EQ(U(e.RegReadHKCU(W("Software\\Test\\N"))), "7");
    EXPECT_EQ(e.RegWriteHKCUInt(W("Software\\Test\\N"), 8), 5906);
  }
  plat::Database::CloseAllForTesting();
  ::chmod(root().c_str(), 0700);
  // Nothing was created beside the database.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"platform.db", "protection.key"}));
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Operations that only read a PFX file hold its keys in memory for the call:
// nothing of them reaches the data root, so a read-only one serves them too
// (and a process that dies half-way leaves no key behind).
TEST_F(StorageFailureTest, OperationsOnAPfxFileNeedNoWritableDataRoot) {
  fx().Modern();
  test::TempDir work;
  std::filesystem::copy_file(fx().Path("modern.pfx"), work.path() / "modern.pfx");
  {
    CapiEngine e;
    ASSERT_EQ(e.RegWriteHKCUInt(W("Software\\Test\\N"), 7), 0);  // the data root exists
  }
  plat::Database::CloseAllForTesting();
  test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
  struct Case {
    const char* name;
    std::function<int32_t(CapiEngine&)> op;
  };
  const Case cases[] = {
      {"QueryPfxInfo",
       [&](CapiEngine& e) {
         return e.QueryPfxInfo(W(work.str()), W("modern.pfx"), W("secret"), 0, 0);
       }},
      {"ExportMobileFromPfx",
       [&](CapiEngine& e) {
         Bstr text = e.ExportMobileFromPfx(W(work.str()), W("modern.pfx"), W("secret"), 0, 0);
         return text.view().empty() ? -1 : e.GetErrorCode();
       }},
      {"ChangePfxPasswd",
       [&](CapiEngine& e) {
         return e.ChangePfxPasswd(W(work.str()), W("modern.pfx"), W("secret"), W("secret2"), 0);
       }},
  };
  for (const Case& c : cases) {
    CapiEngine e;
    EXPECT_EQ(c.op(e), 0) << c.name << " " << e.GetCapiErrorCode();
  }
  EXPECT_EQ(KeyContainers(), 0u);
}

}  // namespace
}  // namespace fw
