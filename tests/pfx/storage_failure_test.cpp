// What the operations answer when the data root fails them: a full disk, a
// damaged database, a read-only data root, a lost protection key. None of
// these may look like success, an empty store or a wrong password.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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
  // Overwrites the database file from byte `from` on with 0xFF, `size`
  // bytes (0: to the end).
  void Damage(size_t from, size_t size = 0) {
    plat::Database::CloseAllForTesting();
    const size_t total = std::filesystem::file_size(Db());
    std::fstream f(Db(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(from));
    f << std::string(size != 0 ? size : total - from, '\xff');
  }
  // The first page of a table, 1-based, as the schema records it.
  static int64_t RootPage(const char* table) {
    int64_t page = 0;
    plat::Database::ForDataRoot()->Query("SELECT rootpage FROM sqlite_schema WHERE name = ?",
                                         {std::string(table)}, [&](const plat::SqlRow& r) {
                                           page = r.Int(0);
                                           return false;
                                         });
    return page;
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
      {"damaged pages", [&] { Damage(4096); }},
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

// Opening reads the header and the list of open writers, not the whole
// file: damage in a page that no read meets shows when a read meets it, or
// at once when the last writer did not close (it may have torn the page),
// and "fwcapi store check" finds it at any time.
TEST_F(StorageFailureTest, TheWholeFileIsCheckedOnlyAfterAWriterEndedWithoutClosing) {
  fx().Modern();
  {
    CapiEngine e;
    ASSERT_EQ(Import(e), 0);
    ASSERT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\A"), W("1")), 0);
  }
  const int64_t page = RootPage("reg_value");
  ASSERT_GT(page, 1);
  Damage(static_cast<size_t>(page - 1) * 4096, 4096);
  {
    CapiEngine e;
    EXPECT_EQ(e.GetIECertCount(), 1);  // the store's pages are sound
    EXPECT_EQ(U(e.RegReadHKCU(W("Software\\Test\\A"))), "");
    EXPECT_EQ(e.GetErrorCode(), 5906);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kFileCorrupt);
  }
  plat::Database::CloseAllForTesting();
  const std::string check = test::BinPath("fwcapi") + " store check >/dev/null 2>&1";
  EXPECT_NE(std::system(check.c_str()), 0);
}

TEST_F(StorageFailureTest, AfterAWriterEndedWithoutClosingDamageAnywhereIsRefusedAtOpen) {
  fx().Modern();
  {
    CapiEngine e;
    ASSERT_EQ(Import(e), 0);
    ASSERT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\A"), W("1")), 0);
  }
  plat::Database::CloseAllForTesting();
  const pid_t child = fork();
  if (child == 0) {
    CapiEngine e;
    e.RegWriteHKCUStr(W("Software\\Test\\B"), W("2"));
    _exit(0);  // no clean close
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The key containers' pages: the writer that died did not touch them.
  Damage(static_cast<size_t>(RootPage("key_containers") - 1) * 4096, 4096);
  CapiEngine e;
  EXPECT_EQ(e.GetIECertCount(), 0);
  EXPECT_EQ(e.GetErrorCode(), 5201);
  EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kFileCorrupt);
}

// A real full disk: a small file system filled to the last block after the
// data root was written and closed. Reading needs no byte of space (the
// log's index cannot be made, the file is read as it is); every write
// answers the disk's code, and once space is freed writes work again.
TEST_F(StorageFailureTest, OnAFullFileSystemReadsWorkAndWritesAnswerDiskFull) {
  test::TempDir mountPoint;
  if (::mount("tmpfs", mountPoint.str().c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
    GTEST_SKIP() << "this machine does not let the test mount a file system";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint.str()};
  const std::filesystem::path home = mountPoint.path() / "root";
  test::ScopedEnv env("FWCAPI_HOME", home.c_str());
  fx().Modern();
  {
    CapiEngine e;
    ASSERT_EQ(Import(e), 0);
    ASSERT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\A"), W("kept")), 0);
  }
  plat::Database::CloseAllForTesting();
  ASSERT_FALSE(std::filesystem::exists(home / "platform.db-shm"));
  const std::filesystem::path filler = mountPoint.path() / "filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size()) && fill.flush()) {
    }
  }
  {
    CapiEngine e;
    EXPECT_EQ(e.GetIECertCount(), 1);
    EXPECT_EQ(e.GetErrorCode(), 0);
    EXPECT_EQ(U(e.RegReadHKCU(W("Software\\Test\\A"))), "kept");
    EXPECT_EQ(e.GetErrorCode(), 0);
    EXPECT_EQ(e.SelectSigner(W(""), 0, 0), 0);
    EXPECT_FALSE(U(e.SignPkcs7(W("text"), 0)).empty());
    EXPECT_EQ(e.GetErrorCode(), 0);

    EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\B"), W("x")), 5906);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kDiskFull);
    EXPECT_EQ(e.DeleteIECert(1), 5010);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kDiskFull);
    EXPECT_EQ(Import(e, "modern.pfx"), 5203);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), err::kDiskFull);
    EXPECT_EQ(e.GetIECertCount(), 1);  // nothing was lost

    std::filesystem::remove(filler);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\Test\\B"), W("x")), 0);
    EXPECT_EQ(U(e.RegReadHKCU(W("Software\\Test\\B"))), "x");
  }
  plat::Database::CloseAllForTesting();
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
