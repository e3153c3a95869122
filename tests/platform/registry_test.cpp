#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

class RegistryTest : public test::DataRootTest {
 protected:
  ~RegistryTest() override { Database::CloseAllForTesting(); }
};

TEST_F(RegistryTest, CreateOpensEveryMissingKeyAndNamesIgnoreCase) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\Vendor\\App", &k), 0u);
  ASSERT_EQ(k.SetDword("Port", 8080), 0u);
  RegKey again;
  // The spelling differs in every segment, and the value name below does too, yet both must find
  // what was stored.
  ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, "SOFTWARE\\vendor\\APP", kKeyRead, &again), 0u);
  std::vector<uint8_t> data;
  uint32_t type = 0;
  ASSERT_EQ(again.ReadValue("PORT", &type, &data), 0u);
  EXPECT_EQ(type, kRegDword);
  // 8080 is 0x1F90, stored with the low byte first: 90 1F 00 00.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x90, 0x1F, 0, 0}));
  // The same path under another root is a different key.
  RegKey other;
  EXPECT_EQ(RegKey::Open(RootKey::kLocalMachine, "Software\\Vendor\\App", kKeyRead, &other),
            err::kFileNotFound);
  EXPECT_EQ(GetLastError(), err::kFileNotFound);
}

TEST_F(RegistryTest, QueryValueFollowsTheBufferProtocol) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\T", &k), 0u);
  // The given size is kept as it is: five bytes, with no terminator added.
  ASSERT_EQ(k.SetValue("Name", kRegSz, "hello", 5), 0u);
  uint32_t type = 0, size = 0;
  // Without a buffer the call succeeds and reports the size needed.
  ASSERT_EQ(k.QueryValue("Name", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 5u);
  uint8_t small[3];
  size = sizeof small;
  // Three bytes cannot hold five: the call fails with kMoreData, and size changes from the room
  // offered to the room needed.
  EXPECT_EQ(k.QueryValue("Name", &type, small, &size), err::kMoreData);
  EXPECT_EQ(size, 5u);
  uint8_t big[8] = {};
  size = sizeof big;
  ASSERT_EQ(k.QueryValue("Name", &type, big, &size), 0u);
  // On success size is the stored length, 5 and not 8, so the string is built from just those
  // bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big), size), "hello");
  EXPECT_EQ(k.QueryValue("Missing", &type, nullptr, &size), err::kFileNotFound);
  // The default (unnamed) value is a value like any other.
  ASSERT_EQ(k.SetString("", "dflt"), 0u);
  ASSERT_EQ(k.QueryValue("", &type, nullptr, &size), 0u);
  // SetString stores the terminator too: four letters and a zero make 5, unlike the raw SetValue
  // above.
  EXPECT_EQ(size, 5u);
}

TEST_F(RegistryTest, EnumerationDeletionAndTreeRemoval) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RootKey::kClassesRoot, "CLSID\\{X}\\InprocServer32", &k), 0u);
  ASSERT_EQ(k.SetString("ThreadingModel", "Apartment"), 0u);
  RegKey b;
  // {A} is created after {X} but must be listed first below: the order follows the names, not the
  // time of creation.
  ASSERT_EQ(RegKey::Create(RootKey::kClassesRoot, "CLSID\\{A}", &b), 0u);
  RegKey clsid;
  ASSERT_EQ(RegKey::Open(RootKey::kClassesRoot, "CLSID", kKeyRead, &clsid), 0u);
  std::string name;
  ASSERT_EQ(clsid.EnumKey(0, &name), 0u);
  EXPECT_EQ(name, "{A}");
  ASSERT_EQ(clsid.EnumKey(1, &name), 0u);
  EXPECT_EQ(name, "{X}");
  // The index one past the last key ends an enumeration with its own code, distinct from a key
  // that is not found.
  EXPECT_EQ(clsid.EnumKey(2, &name), err::kNoMoreItems);

  EXPECT_EQ(k.DeleteValue("threadingmodel"), 0u);
  // The delete above, spelled in lower case, already removed the value, so a second one finds
  // nothing.
  EXPECT_EQ(k.DeleteValue("ThreadingModel"), err::kFileNotFound);

  // The handle k on the InprocServer32 subkey stays open across the removal, for the write tried
  // below.
  ASSERT_EQ(RegKey::DeleteTree(RootKey::kClassesRoot, "CLSID\\{X}"), 0u);
  RegKey gone;
  EXPECT_EQ(RegKey::Open(RootKey::kClassesRoot, "CLSID\\{X}\\InprocServer32", kKeyRead, &gone),
            err::kFileNotFound);
  // A handle to a deleted key cannot write any more.
  EXPECT_EQ(k.SetString("v", "x"), err::kKeyDeleted);
  // The sibling must outlive the removal of the tree next to it.
  EXPECT_EQ(RegKey::Open(RootKey::kClassesRoot, "CLSID\\{A}", kKeyRead, &gone), 0u);
}

TEST_F(RegistryTest, BadPathsAreRefused) {
  RegKey k;
  // In the path itself there are two backslashes in a row, which leave an empty segment between
  // them; a leading backslash does the same at the front.
  EXPECT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\\\Twice", &k), err::kBadPathname);
  EXPECT_EQ(RegKey::Create(RootKey::kCurrentUser, "\\Leading", &k), err::kBadPathname);
  // The empty path is the root key itself.
  EXPECT_EQ(RegKey::Open(RootKey::kCurrentUser, "", kKeyRead, &k), 0u);
}

TEST_F(RegistryTest, ReadOnlyRegistryRefusesWritesButStillReads) {
  {
    RegKey k;
    ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\RO", &k), 0u);
    ASSERT_EQ(k.SetDword("v", 1), 0u);
  }
  // The connection opened for writing has to go, so that the next access opens one with the
  // read-only switch in force.
  Database::CloseAllForTesting();
  test::ScopedEnv ro("FWCAPI_STORAGE_READONLY", "1");
  RegKey k;
  EXPECT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\RO\\New", &k), err::kAccessDenied);
  // Asking for write access is refused at the open, before any write is tried.
  EXPECT_EQ(RegKey::Open(RootKey::kCurrentUser, "Software\\RO", kKeyWrite, &k), err::kAccessDenied);
  ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, "Software\\RO", kKeyRead, &k), 0u);
  uint32_t size = 0;
  // The type and the data may both be null when only the size is wanted.
  EXPECT_EQ(k.QueryValue("v", nullptr, nullptr, &size), 0u);
  EXPECT_EQ(k.SetDword("v", 2), err::kAccessDenied);
  // Drops the connection opened under the switch before the switch itself ends with the scope.
  Database::CloseAllForTesting();
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValues = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    // The parent does not touch the registry until both children have ended, so neither child
    // inherits an open connection.
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        // The key is created or opened anew in every round, so the two processes keep meeting on
        // the shared parents as well as on their own values.
        RegKey k;
        std::string key = "Software\\Race\\P" + std::to_string(c);
        if (RegKey::Create(RootKey::kCurrentUser, key, &k) != 0 ||
            k.SetDword("v" + std::to_string(i), static_cast<uint32_t>(i)) != 0) {
          ++failures;
        }
      }
      // _exit leaves without running destructors or the test framework's own shutdown, which
      // belong to the parent. The status is all that the child reports.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < 2; ++c) {
    RegKey k;
    ASSERT_EQ(
        RegKey::Open(RootKey::kCurrentUser, "Software\\Race\\P" + std::to_string(c), kKeyRead, &k),
        0u);
    // The count is also the next index to ask for, so the loop stops at the first index without a
    // value: 150 if nothing was lost.
    int count = 0;
    std::string name;
    while (k.EnumValue(static_cast<uint32_t>(count), &name, nullptr, nullptr) == 0) ++count;
    EXPECT_EQ(count, kValues);
  }
}

// The one-step read and write agree with opening the key and querying the
// value, at every depth (the shallow paths take one statement, the deepest
// ones the key-by-key walk).
TEST_F(RegistryTest, OneStepReadAndWriteAgreeWithKeyByKeyAccess) {
  // Depth 3 gives K0\K1\K2, and depth 0 gives the empty path, so that round works on values of the
  // root key.
  auto path = [](int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += (i ? "\\K" : "K") + std::to_string(i);
    return p;
  };
  for (int depth : {0, 1, 2, 7, 24, 25, 40}) {
    SCOPED_TRACE(depth);
    const std::string key = path(depth);
    const std::string value = "V" + std::to_string(depth);
    // Four bytes: the three letters and the terminator.
    ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, key, value, kRegSz, "abc", 4), 0u);
    // Any letter case finds the same key and value; a second write replaces.
    std::string upper = key;
    // toupper is undefined for negative values, so each char goes through unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The replacement changes the type as well as the bytes, so a leftover of the first write
    // would show in either. The length is given because the data contains zero bytes.
    ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, upper, value, kRegDword, "\x07\0\0\0", 4), 0u);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool keyExists = false;
    ASSERT_EQ(RegReadValue(RootKey::kCurrentUser, key, value, &type, &data, &keyExists), 0u);
    EXPECT_TRUE(keyExists);
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
    RegKey k;
    ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, key, kKeyRead, &k), 0u);
    ASSERT_EQ(k.ReadValue(value, &type, &data), 0u);
    EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
    // A missing value of an existing key, and a key that is not there.
    EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, key, "none", &type, &data, &keyExists),
              err::kFileNotFound);
    // A missing value and a missing key share one error code; only keyExists tells them apart. The
    // data of the earlier read must be gone too.
    EXPECT_TRUE(keyExists);
    EXPECT_TRUE(data.empty());
    // At depth 0 the path names a root key, so there is no missing key to look for.
    if (depth > 0) {
      EXPECT_EQ(RegReadValue(RootKey::kLocalMachine, key, value, &type, &data, &keyExists),
                err::kFileNotFound);
      EXPECT_FALSE(keyExists);
    }
  }
  // Starts as true, so the false expected below can only come from the call.
  bool keyExists = true;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, "A\\\\B", "x", &type, &data, &keyExists),
            err::kBadPathname);
  EXPECT_FALSE(keyExists);
  EXPECT_EQ(RegWriteValue(RootKey::kCurrentUser, "A\\\\B", "x", kRegSz, "", 0), err::kBadPathname);
}

// The one-step calls and the key-by-key ones cut and check a path alike:
// a trailing "\\" names the same key, and a bad path gets the same code.
TEST_F(RegistryTest, EveryCallCutsAPathAlike) {
  const struct {
    const char* path;
    const char* same;  // the key it names, or nullptr: refused with `code`
    uint32_t code;
  } cases[] = {
      {"Cut\\A\\", "Cut\\A", 0},
      {"Cut\\A\\B\\", "Cut\\A\\B", 0},
      {"Cut\\\xB3\\", "Cut\\\xB3\\", 0},  // 許: its trail byte is no separator
      {"\\", nullptr, err::kBadPathname},
      {"Cut\\\\", nullptr, err::kBadPathname},
      {"\\Cut", nullptr, err::kBadPathname},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RegKey created;
    EXPECT_EQ(RegKey::Create(RootKey::kCurrentUser, c.path, &created), c.code);
    EXPECT_EQ(RegWriteValue(RootKey::kCurrentUser, c.path, "v", kRegSz, "1", 2), c.code);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool keyExists = false;
    EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, c.path, "v", &type, &data, &keyExists), c.code);
    RegKey opened;
    EXPECT_EQ(RegKey::Open(RootKey::kCurrentUser, c.path, kKeyRead, &opened), c.code);
    if (c.same == nullptr) continue;
    EXPECT_TRUE(keyExists);
    EXPECT_EQ(data, (std::vector<uint8_t>{'1', 0}));
    EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, c.same, "v", &type, &data, &keyExists), 0u);
  }
}

// A key that another process deletes is gone for the next read, and one it
// creates is there: nothing about keys is remembered between calls.
TEST_F(RegistryTest, OneStepAccessSeesOtherProcessesChanges) {
  // The child starts before this process opens the database (a connection
  // must not cross a fork) and waits until the parent has written and read.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char byte = 0;
    // Blocks until the parent sends its byte. Exit code 2 marks a failed wait, 1 a failed registry
    // call.
    if (read(go[0], &byte, 1) != 1) _exit(2);
    bool ok = RegKey::DeleteTree(RootKey::kCurrentUser, "Software\\Shared") == 0 &&
              RegWriteValue(RootKey::kCurrentUser, "Software\\Other", "M", kRegSz, "2", 2) == 0;
    _exit(ok ? 0 : 1);
  }
  {
    // Writing and reading first gives this process the chance to remember the key, which is what
    // the later read must not rely on.
    ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, "Software\\Shared", "N", kRegSz, "1", 2), 0u);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool keyExists = false;
    ASSERT_EQ(
        RegReadValue(RootKey::kCurrentUser, "Software\\Shared", "N", &type, &data, &keyExists), 0u);
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[0]);
  close(go[1]);
  int status = 0;
  // Once the child has been waited for, its changes are complete and the reads below cannot race
  // with them.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Set to true beforehand, so a call that left it untouched would fail the check.
  bool keyExists = true;
  EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, "Software\\Shared", "N", &type, &data, &keyExists),
            err::kFileNotFound);
  EXPECT_FALSE(keyExists);
  EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, "Software\\Other", "M", &type, &data, &keyExists),
            0u);
  EXPECT_EQ(data, (std::vector<uint8_t>{'2', 0}));
  // Writing through a path the other process removed creates it again.
  ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, "Software\\Shared", "N", kRegSz, "3", 2), 0u);
  EXPECT_EQ(RegReadValue(RootKey::kCurrentUser, "Software\\Shared", "N", &type, &data, &keyExists),
            0u);
}

TEST_F(RegistryTest, Big5NamesEndingInABackslashTrailByteStayOneKey) {
  // 許 (0xB3 0x5C), 功 (0xA5 0x5C), 蓋 (0xBB 0x5C): the trail byte is "\".
  for (const std::string& name :
       {std::string("\xB3\x5C"), std::string("\xA5\x5C\xA5\x5C"), std::string("ab\xBB\x5C")}) {
    SCOPED_TRACE(name);
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\" + name, &key), 0u);
    ASSERT_EQ(key.SetDword("v", 7), 0u);
    RegKey parent;
    ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, "Software", kKeyRead, &parent), 0u);
    std::string child;
    // The parent must list one child with the full name, trail byte included, and no second one.
    ASSERT_EQ(parent.EnumKey(0, &child), 0u);
    EXPECT_EQ(child, name);
    EXPECT_EQ(parent.EnumKey(1, &child), err::kNoMoreItems);
    RegKey again;
    ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, "Software\\" + name, kKeyRead, &again), 0u);
    // Each round removes its key, so index 0 in the next round is that round's own name.
    ASSERT_EQ(RegKey::DeleteTree(RootKey::kCurrentUser, "Software\\" + name), 0u);
  }
}

TEST_F(RegistryTest, NamesAndDepthBeyondTheLimitsAreRefused) {
  struct Case {
    const char* what;
    std::string path;
    uint32_t code;
  };
  std::string deep, tooDeep;
  // Builds 512 one-letter segments joined by 511 backslashes; tooDeep adds one more level.
  for (int i = 0; i < 512; ++i) deep += (i ? "\\k" : "k");
  tooDeep = deep + "\\k";
  // The 510-byte name passes because the limit counts characters: in Big5 each pair of A4 bytes is
  // one character, which makes 255.
  const Case cases[] = {
      {"255 characters", std::string(255, 'a'), 0},
      {"256 characters", std::string(256, 'a'), err::kInvalidParameter},
      {"255 two-byte characters", std::string(255 * 2, '\xA4'), 0},
      {"512 deep", deep, 0},
      {"513 deep", tooDeep, err::kInvalidParameter},
      {"empty segment", "a\\\\b", err::kBadPathname},
  };
  for (const Case& c : cases) {
    RegKey key;
    EXPECT_EQ(RegKey::Create(RootKey::kCurrentUser, c.path, &key), c.code) << c.what;
    // The prefix adds one level. That turns 512 levels into 513, so the deepest path is the one
    // accepted case that must now fail; the others keep their outcome.
    EXPECT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\" + c.path, &key) != 0,
              c.code != 0 || c.path == deep)
        << c.what;
  }
  RegKey key;
  ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software", &key), 0u);
  // Value names have their own, larger limit: 16383 characters pass and one more is refused.
  EXPECT_EQ(key.SetDword(std::string(16383, 'v'), 1), 0u);
  EXPECT_EQ(key.SetDword(std::string(16384, 'v'), 1), err::kInvalidParameter);
}

// What one read costs: counted on the connection, which a new process (here:
// a dropped connection cache) opens afresh.
TEST_F(RegistryTest, AReadRunsNoWriteTransactionAndChecksTheSchemaOncePerConnection) {
  {
    RegKey k;
    ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, "Software\\Vendor\\App", &k), 0u);
    ASSERT_EQ(k.SetDword("Port", 8080), 0u);
  }
  // Closing the connection makes the next read pay for the schema check again, as in a new
  // process.
  Database::CloseAllForTesting();
  auto readPort = [] {
    RegKey k;
    EXPECT_EQ(RegKey::Open(RootKey::kCurrentUser, "Software\\Vendor\\App", kKeyRead, &k), 0u);
    uint32_t type = 0;
    uint8_t data[4] = {};
    uint32_t size = sizeof data;
    EXPECT_EQ(k.QueryValue("Port", &type, data, &size), 0u);
    EXPECT_EQ(data[0], 0x90);
  };
  // This is the connection the reads below go through, so its counters see their statements.
  Database* db = Database::ForDataRoot();
  ASSERT_NE(db, nullptr);
  // The counters only grow, so each cost below is the difference between two copies.
  const Database::Counters start = db->counters();
  readPort();
  const Database::Counters afterFirst = db->counters();
  readPort();
  const Database::Counters afterSecond = db->counters();

  // Not even the read that checks the schema may start a write transaction.
  EXPECT_EQ(afterSecond.writeTransactions, start.writeTransactions);
  const uint64_t first = afterFirst.statements - start.statements;
  const uint64_t second = afterSecond.statements - afterFirst.statements;
  EXPECT_EQ(second + 1, first);  // the schema was checked by the first read only
  // Software, Vendor and App take one statement each and the value a fourth.
  EXPECT_LE(second, 4u);         // one per key on the path, one for the value
}

TEST_F(RegistryTest, SchemaStepsRunOnceAndAnUpToDateSchemaIsOnlyRead) {
  Database* db = Database::ForDataRoot();
  ASSERT_NE(db, nullptr);
  // The second list repeats the first and appends a step: steps already run stay in place and new
  // ones go at the end.
  const std::vector<std::string> v1 = {"CREATE TABLE probe (a INTEGER)"};
  const std::vector<std::string> v2 = {"CREATE TABLE probe (a INTEGER)",
                                       "ALTER TABLE probe ADD COLUMN b TEXT"};
  ASSERT_EQ(db->EnsureSchema("probe", v1), 0u);
  const Database::Counters a = db->counters();
  ASSERT_EQ(db->EnsureSchema("probe", v1), 0u);
  EXPECT_EQ(db->counters().statements, a.statements);  // nothing at all the second time
  ASSERT_EQ(db->EnsureSchema("probe", v2), 0u);        // only the new step runs
  // This only succeeds if the ALTER step really added column b.
  EXPECT_EQ(db->Exec("INSERT INTO probe (a, b) VALUES (1, 'x')"), 0u);
  // The upgrade and the INSERT together account for one write transaction.
  EXPECT_EQ(db->counters().writeTransactions, a.writeTransactions + 1);

  Database::CloseAllForTesting();
  // The pointer has to be fetched again, as the connection it named was closed.
  db = Database::ForDataRoot();
  ASSERT_NE(db, nullptr);
  const Database::Counters fresh = db->counters();
  ASSERT_EQ(db->EnsureSchema("probe", v2), 0u);
  EXPECT_EQ(db->counters().writeTransactions, fresh.writeTransactions);
  // A new connection has to look once at what is stored; finding it up to date, it runs none of
  // the steps.
  EXPECT_EQ(db->counters().statements, fresh.statements + 1);
}

// Engines on several threads share the process's connection: their reads
// and writes go through its one statement cache without mixing up results.
TEST_F(RegistryTest, ThreadsSharingTheConnectionReadWhatTheyWrote) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // No two threads share a key, so a wrong value read back can only be a mix-up and not
      // another thread's legitimate write.
      const std::string key = "Software\\Threads\\T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // Thread 2 writes 2007 in round 7. With 150 rounds the ranges never overlap, so another
        // thread's value is always recognised.
        const std::string value = std::to_string(t * 1000 + i);
        if (RegWriteValue(RootKey::kCurrentUser, key, "V", kRegSz, value.data(),
                          static_cast<uint32_t>(value.size())) != 0) {
          ++failures[t];
          // A failed write counts once; reading back the old value would count the same fault
          // again.
          continue;
        }
        uint32_t type = 0;
        std::vector<uint8_t> data;
        bool keyExists = false;
        if (RegReadValue(RootKey::kCurrentUser, key, "V", &type, &data, &keyExists) != 0 ||
            std::string(data.begin(), data.end()) != value) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// A database written before keys carried their folded path gets it on first
// use: every key, Big5 names whose trail byte is "\" included, is found again
// and takes new values.
TEST_F(RegistryTest, KeysOfAnOlderDatabaseAreFoundByTheirPathAfterTheUpgrade) {
  const std::string big5 = "Software\\\xB3\\\\Kova";  // 許 ends in 0x5C
  ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, big5, "V", kRegSz, "a", 2), 0u);
  ASSERT_EQ(RegWriteValue(RootKey::kLocalMachine, "Software\\Kova", "V", kRegSz, "b", 2), 0u);
  Database* db = Database::ForDataRoot();
  ASSERT_EQ(db->Exec("DROP INDEX reg_key_by_path"), 0u);
  ASSERT_EQ(db->Exec("ALTER TABLE reg_key DROP COLUMN path"), 0u);
  ASSERT_EQ(db->Exec("UPDATE schema_version SET version = 1 WHERE component = 'registry'"), 0u);
  Database::CloseAllForTesting();

  const struct {
    RootKey root;
    std::string key;
    std::string data;
  } cases[] = {{RootKey::kCurrentUser, big5, "a"},
               {RootKey::kCurrentUser, "SOFTWARE\\\xB3\\\\KOVA", "a"},
               {RootKey::kLocalMachine, "software\\kova", "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool keyExists = false;
    ASSERT_EQ(RegReadValue(c.root, c.key, "v", &type, &data, &keyExists), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end() - 1), c.data);
  }
  ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, big5, "W", kRegSz, "c", 2), 0u);
  ASSERT_EQ(RegWriteValue(RootKey::kCurrentUser, big5 + "\\Deeper", "W", kRegSz, "d", 2), 0u);
  RegKey k;
  ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, big5, kKeyRead, &k), 0u);
  std::string sub;
  ASSERT_EQ(k.EnumKey(0, &sub), 0u);
  EXPECT_EQ(sub, "Deeper");
  EXPECT_EQ(k.EnumKey(1, &sub), err::kNoMoreItems);  // no key made twice
}

// What an installer writes for every user in the machine's data root is
// read by each user, who still writes only to a data root of their own.
TEST_F(RegistryTest, MachineKeysInstalledForEveryUserAreReadByEachUser) {
  test::TempDir machine;
  test::TempDir otherUser;
  const std::string machineRoot = (machine.path() / "sys").string();
  test::ScopedEnv system("FWCAPI_SYSTEM_HOME", machineRoot.c_str());
  auto read = [](RootKey root, const char* key) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool exists = false;
    const uint32_t e = RegReadValue(root, key, "V", &type, &data, &exists);
    return e == 0 ? std::string(data.begin(), data.end()) : "error " + std::to_string(e);
  };
  auto write = [](RootKey root, const char* key, const char* value) {
    return RegWriteValue(root, key, "V", kRegSz, value, static_cast<uint32_t>(strlen(value)));
  };
  // No machine root yet: the machine scope cannot write, the user scope is as before.
  SetMachineScope(MachineScope::kSystem);
  EXPECT_NE(write(RootKey::kLocalMachine, "Software\\M", "machine"), 0u);
  std::filesystem::create_directories(machineRoot);
  ASSERT_EQ(write(RootKey::kLocalMachine, "Software\\M", "machine"), 0u);
  ASSERT_EQ(write(RootKey::kClassesRoot, "Prog.Id\\CLSID", "{class}"), 0u);
  // HKCU is the user's whatever the scope.
  ASSERT_EQ(write(RootKey::kCurrentUser, "Software\\U", "user"), 0u);
  SetMachineScope(MachineScope::kUser);
  Database::CloseAllForTesting();

  // Another user: the machine's keys are seen, through values and open keys.
  test::ScopedEnv home("FWCAPI_HOME", otherUser.str().c_str());
  EXPECT_EQ(read(RootKey::kLocalMachine, "Software\\M"), "machine");
  EXPECT_EQ(read(RootKey::kClassesRoot, "Prog.Id\\CLSID"), "{class}");
  EXPECT_EQ(read(RootKey::kCurrentUser, "Software\\U"), "error 2");
  RegKey key;
  ASSERT_EQ(RegKey::Open(RootKey::kClassesRoot, "Prog.Id", kKeyRead, &key), 0u);
  std::string name;
  EXPECT_EQ(key.EnumKey(0, &name), 0u);
  EXPECT_EQ(name, "CLSID");
  // Their own writes stay theirs, and hide the machine's key only from them.
  ASSERT_EQ(write(RootKey::kLocalMachine, "Software\\M", "mine"), 0u);
  EXPECT_EQ(read(RootKey::kLocalMachine, "Software\\M"), "mine");
  Database::CloseAllForTesting();
  test::ScopedEnv third("FWCAPI_HOME", (otherUser.path() / "third").c_str());
  EXPECT_EQ(read(RootKey::kLocalMachine, "Software\\M"), "machine");
}

}  // namespace
}  // namespace fw::plat
