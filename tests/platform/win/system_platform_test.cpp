// The platform over the system's own services (registry, shared memory and
// events, file replacement, host facts), where the Linux tests of the same
// rooms lean on the stand-in's own storage. Run under Wine here.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The platform's functions of these names are its own; the system's
// headers, all included above, must not rename them.
#undef GetEnvironmentVariable
#undef GetVersionEx
#undef GetWindowsDirectory

#include "base/byte_buffer.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/atomic_file.h"
#include "platform/host/file_io.h"
#include "platform/host/host.h"
#include "platform/host/netif.h"
#include "platform/host/shared_memory.h"
#include "platform/registry/registry.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::RegKey;

// The platform's conversion gives char16_t units, and wchar_t is 16 bits wide on Windows, so
// copying unit by unit keeps surrogate pairs intact and yields a string the system's W calls below
// can take.
std::wstring Wide(std::string_view ansi) {
  const std::u16string w = plat::MultiByteToWide(ansi);
  return std::wstring(w.begin(), w.end());
}
using plat::RootKey;

// Every test works below a key of its own and removes it afterwards.
class SystemRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name becomes the last key segment, so two tests of this fixture never
    // share a key.
    base_ = "Software\\FwPlatformTest\\" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left if it ended before its TearDown. The result is
    // ignored because the key is normally absent at this point.
    RegKey::DeleteTree(RootKey::kCurrentUser, base_);
  }
  // Only this test's own key: the tests run side by side, each in a process.
  void TearDown() override { RegKey::DeleteTree(RootKey::kCurrentUser, base_); }
  // Path below the current user's root, without a trailing backslash; the tests append "\\Child"
  // and the like to it.
  std::string base_;
};

TEST_F(SystemRegistryTest, ValuesWrittenReadBackWithTheirTypes) {
  // SetUp removed the whole tree, so neither A nor B exists yet: the first write has to create the
  // keys on the way as well as the value.
  const std::string key = base_ + "\\A\\B";
  ASSERT_EQ(plat::RegWriteValue(RootKey::kCurrentUser, key, "Count", plat::kRegDword,
                                "\xFF\xFF\xFF\xFF", 4),
            0u);
  // Three bytes are written, without the literal's NUL, so the read below may bring back three or
  // four.
  ASSERT_EQ(plat::RegWriteValue(RootKey::kCurrentUser, key, "Name", plat::kRegSz, "abc", 3), 0u);
  // Names in the ANSI code page: a Big5 name whose trail byte is "\".
  const std::string big5Name = plat::WideToMultiByte(u"成功", plat::kCpBig5);
  // Set before the write and kept through the read loop, since both calls get the name as Big5
  // bytes. The second character ends in 0x5C, which must count as half a character and not as a
  // key separator.
  plat::SetAnsiCodePageForTesting(plat::kCpBig5);
  ASSERT_EQ(plat::RegWriteValue(RootKey::kCurrentUser, key, big5Name, plat::kRegSz, "x", 1), 0u);

  struct Case {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // The first two rows read the same stored value under two spellings.
  const Case cases[] = {
      {"Count", plat::kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"count", plat::kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}},  // names ignore letter case
      {"Name", plat::kRegSz, {'a', 'b', 'c'}},
      {big5Name, plat::kRegSz, {'x'}},
  };
  for (const Case& c : cases) {
    // The outputs start with values that differ from the expected ones, so a call that succeeds
    // without filling them in is noticed.
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool keyExists = false;
    EXPECT_EQ(plat::RegReadValue(RootKey::kCurrentUser, key, c.name, &type, &data, &keyExists), 0u)
        << c.name;
    EXPECT_TRUE(keyExists);
    EXPECT_EQ(type, c.type) << c.name;
    // The system hands back text values with a terminator where the writer
    // gave none; readers take the text up to the first NUL.
    if (type == plat::kRegSz && !data.empty() && data.back() == 0) data.pop_back();
    EXPECT_EQ(data, c.data) << c.name;
  }
  plat::SetAnsiCodePageForTesting(0);

  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Both lookups below fail with the same code; only this flag tells a missing key from a missing
  // value. It starts as true so that the first call has to clear it.
  bool keyExists = true;
  EXPECT_EQ(plat::RegReadValue(RootKey::kCurrentUser, key + "\\Missing", "Count", &type, &data,
                               &keyExists),
            plat::err::kFileNotFound);
  EXPECT_FALSE(keyExists);
  EXPECT_EQ(plat::RegReadValue(RootKey::kCurrentUser, key, "Missing", &type, &data, &keyExists),
            plat::err::kFileNotFound);
  EXPECT_TRUE(keyExists);
  // The code is returned and also left as the last error, so callers may look at either.
  EXPECT_EQ(plat::GetLastError(), plat::err::kFileNotFound);
}

TEST_F(SystemRegistryTest, KeysFollowTheBufferProtocolEnumerateAndGo) {
  RegKey key;
  ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, base_, &key), 0u);
  ASSERT_EQ(key.SetString("Text", "hello"), 0u);
  ASSERT_EQ(key.SetDword("Number", 7), 0u);
  RegKey child;
  ASSERT_EQ(RegKey::Create(RootKey::kCurrentUser, base_ + "\\Child", &child), 0u);

  uint32_t type = 0;
  uint32_t size = 0;
  // A null buffer asks for type and size only, and that counts as success.
  ASSERT_EQ(key.QueryValue("Text", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, plat::kRegSz);
  EXPECT_EQ(size, 6u);  // with its NUL
  uint8_t small[2] = {};
  uint32_t smallSize = sizeof small;
  // Two bytes cannot hold the six of "hello" and its NUL: the call fails, and smallSize goes from
  // 2 to 6 so that a caller can retry with enough room.
  EXPECT_EQ(key.QueryValue("Text", &type, small, &smallSize), plat::err::kMoreData);
  EXPECT_EQ(smallSize, 6u);

  std::string name;
  EXPECT_EQ(key.EnumKey(0, &name), 0u);
  EXPECT_EQ(name, "Child");
  // Child is the only subkey, so index 1 is already past the end, which has its own code rather
  // than a general failure.
  EXPECT_EQ(key.EnumKey(1, &name), plat::err::kNoMoreItems);
  std::vector<std::string> values;
  std::vector<uint8_t> data;
  // Stops at the first nonzero result. The registry promises no order for values, so only their
  // number is checked: Text and Number.
  for (uint32_t i = 0; key.EnumValue(i, &name, &type, &data) == 0; ++i) values.push_back(name);
  EXPECT_EQ(values.size(), 2u);

  EXPECT_EQ(key.DeleteValue("Text"), 0u);
  EXPECT_EQ(key.DeleteValue("Text"), plat::err::kFileNotFound);

  RegKey readOnly;
  ASSERT_EQ(RegKey::Open(RootKey::kCurrentUser, base_, plat::kKeyRead, &readOnly), 0u);
  // The refusal comes from the access this handle was opened with; the same user wrote the same
  // value through `key` a moment ago.
  EXPECT_EQ(readOnly.SetDword("Number", 8), plat::err::kAccessDenied);

  // Windows only marks a key as deleted while handles to it are open, so all three are closed
  // before the tree goes and its absence is tested.
  key.Close();
  child.Close();
  readOnly.Close();
  ASSERT_EQ(RegKey::DeleteTree(RootKey::kCurrentUser, base_), 0u);
  EXPECT_EQ(RegKey::Open(RootKey::kCurrentUser, base_ + "\\Child", plat::kKeyRead, &key),
            plat::err::kFileNotFound);
}

// Section names are per test, so that runs never meet each other's.
std::string SectionName(const char* what) {
  // The name depends only on the word and the process, so calling this twice with one word in one
  // process names the same object.
  return std::string("FwPlatformTest ") + what + " " + std::to_string(::GetCurrentProcessId());
}

TEST(SystemSharedMemoryTest, SecondHolderSeesTheFirstsBytesUntilTheLastCloses) {
  const std::string name = SectionName("section");
  plat::SharedSection first;
  ASSERT_TRUE(first.Open(name, 20480));
  EXPECT_TRUE(first.created());
  EXPECT_EQ(first.size(), 20480u);
  // ASSERT ends the test at the first byte that is not zero instead of reporting up to 20480 of
  // them.
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first.data()[i], 0) << i;
  {
    // The inner block ends the guard's life before the second holder opens the section.
    plat::SharedSection::Guard guard = first.Lock();
    ASSERT_TRUE(guard.locked());
    first.data()[100] = 0x5A;
  }

  plat::SharedSection second;
  ASSERT_TRUE(second.Open(name, 20480));
  EXPECT_FALSE(second.created());
  EXPECT_EQ(second.size(), 20480u);
  EXPECT_EQ(second.data()[100], 0x5A);
  // The section lives in the session's name space.
  HANDLE byName = ::OpenFileMappingW(FILE_MAP_READ, FALSE, Wide("Local\\" + name).c_str());
  // Opening the mapping through the system itself shows that it is a real named object, with the
  // name used unchanged after the prefix.
  ASSERT_NE(byName, nullptr);
  ::CloseHandle(byName);

  // Windows drops a section with its last handle or view. The handle opened by name counted as
  // well, which is why it was closed first; otherwise `again` would join the old section and
  // created() would be false.
  first.Close();
  second.Close();
  plat::SharedSection again;
  ASSERT_TRUE(again.Open(name, 20480));
  EXPECT_TRUE(again.created());
  EXPECT_EQ(again.data()[100], 0);

  plat::SharedSection bad;
  EXPECT_FALSE(bad.Open("", 20480));
  EXPECT_EQ(plat::GetLastError(), plat::err::kInvalidParameter);
  // Locking a section that never opened gives back an unlocked guard, so callers have to ask
  // locked().
  EXPECT_FALSE(bad.Lock().locked());
}

TEST(SystemSharedMemoryTest, SettingANamedEventReachesItsWaiters) {
  const std::string name = SectionName("event");
  plat::NamedEvent waiter;
  ASSERT_TRUE(waiter.Open(name));
  EXPECT_FALSE(waiter.IsSet());
  EXPECT_FALSE(waiter.Wait(10));
  ASSERT_TRUE(plat::SetNamedEvent(name));
  // Neither IsSet nor Wait uses up the signal: an event that reset itself would be set here and no
  // longer set for the Wait that follows.
  EXPECT_TRUE(waiter.IsSet());
  EXPECT_TRUE(waiter.Wait(0));
  ASSERT_TRUE(waiter.Reset());
  EXPECT_FALSE(waiter.IsSet());
}

ByteBuffer Bytes(std::string_view s) {
  ByteBuffer b;
  // Append takes a signed 32-bit length, hence the cast; the inputs here are a few bytes long.
  b.Append(s.data(), static_cast<int32_t>(s.size()));
  return b;
}

std::string Slurp(const std::string& path) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
  // string, which then fails the comparison with the expected text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SystemFileTest, ReplacementPutsTheNewBytesInPlaceOrChangesNothing) {
  test::TempDir dir;
  const std::string target = dir.str() + "\\store.pfx";
  const std::string text = "new content";
  // Views the 11 bytes of `text`, without a NUL, so `text` has to outlive it.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());

  // No file yet, then a file to replace: the steps come in order each time.
  for (int round = 0; round < 2; ++round) {
    std::vector<plat::ReplaceStep> steps;
    plat::SetReplaceStepHookForTesting([&](plat::ReplaceStep s) { steps.push_back(s); });
    ASSERT_TRUE(plat::ReplaceFileAtomically(bytes, target)) << round;
    // The hook refers to this round's `steps`, so it is taken off while the vector still exists.
    plat::SetReplaceStepHookForTesting(nullptr);
    EXPECT_EQ(Slurp(target), text);
    // Only the first and last step are pinned; those between may vary as long as there are four or
    // more in all.
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps.front(), plat::ReplaceStep::kTempCreated);
    EXPECT_EQ(steps.back(), plat::ReplaceStep::kDone);
  }
  // Nothing is left beside it.
  size_t entries = 0;
  // Each existing entry adds one, so a temporary file left beside store.pfx would make it two.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u);

  // Refusals leave what is there untouched.
  ASSERT_TRUE(::SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
  // An empty replacement, so that if it went through, the read below would find an empty file
  // instead of the old text.
  EXPECT_FALSE(plat::ReplaceFileAtomically({}, target));
  EXPECT_EQ(plat::GetLastError(), plat::err::kAccessDenied);
  ::SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Slurp(target), text);
  // A folder as the target and a missing parent folder fail with different codes.
  EXPECT_FALSE(plat::ReplaceFileAtomically(bytes, dir.str()));
  EXPECT_EQ(plat::GetLastError(), plat::err::kAccessDenied);
  EXPECT_FALSE(plat::ReplaceFileAtomically(bytes, dir.str() + "\\missing\\x.pfx"));
  EXPECT_EQ(plat::GetLastError(), plat::err::kPathNotFound);
}

TEST(SystemFileTest, FoldersFilesAndTheirErrors) {
  test::TempDir dir;
  const std::string folder = dir.str() + "\\sub";
  ASSERT_TRUE(plat::CreateFolder(folder));
  EXPECT_FALSE(plat::CreateFolder(folder));
  EXPECT_EQ(plat::GetLastError(), plat::err::kAlreadyExists);
  EXPECT_TRUE(plat::IsFolder(folder));
  const std::string file = folder + "/a.bin";  // either separator
  ASSERT_TRUE(plat::WriteBufferToFile(Bytes("abc"), file));
  ASSERT_TRUE(plat::WriteBufferToFile(Bytes("x"), file));  // emptied in place first
  ByteBuffer back;
  ASSERT_TRUE(plat::ReadFileToBuffer(back, file));
  // One byte remains of "x" written over "abc"; without the emptying the file would hold "xbc" and
  // the size would be 3.
  EXPECT_EQ(back.size(), 1);
  EXPECT_FALSE(plat::IsFolder(file));
  EXPECT_FALSE(plat::ReadFileToBuffer(back, folder));  // a folder is no file
  EXPECT_EQ(plat::GetLastError(), plat::err::kAccessDenied);
  EXPECT_TRUE(plat::RemoveFile(file));
  EXPECT_FALSE(plat::RemoveFile(file));
  EXPECT_EQ(plat::GetLastError(), plat::err::kFileNotFound);
  // Here a folder on the way is missing, not the file itself as above, and the code says which.
  EXPECT_FALSE(plat::ReadFileToBuffer(back, folder + "\\none\\b.bin"));
  EXPECT_EQ(plat::GetLastError(), plat::err::kPathNotFound);
}

TEST(SystemHostTest, VersionRecordSizesEnvironmentAndModules) {
  plat::OsVersionInfo info;
  // The size field selects the form of the record and has to be set before the call.
  info.size = plat::kOsVersionInfoExSize;
  ASSERT_TRUE(plat::GetVersionEx(&info));
  EXPECT_GE(info.majorVersion, 5u);
  EXPECT_EQ(info.platformId, 2u);
  EXPECT_NE(info.productType, 0);
  // The record still holds the nonzero productType of the first call, so the 0 below shows that
  // the basic form clears it.
  info.size = plat::kOsVersionInfoSize;
  ASSERT_TRUE(plat::GetVersionEx(&info));
  EXPECT_EQ(info.productType, 0);  // the basic record has none
  // A size that matches neither form is refused rather than rounded to one.
  info.size = 100;
  EXPECT_FALSE(plat::GetVersionEx(&info));
  EXPECT_EQ(plat::GetLastError(), plat::err::kInsufficientBuffer);

  {
    test::ScopedEnv set("FW_PLATFORM_TEST_VAR", "value");
    EXPECT_EQ(plat::GetEnvironmentVariable("FW_PLATFORM_TEST_VAR"), "value");
  }
  // Once the scoped setting has ended the answer is nullopt, which keeps an unset variable apart
  // from an empty one.
  EXPECT_EQ(plat::GetEnvironmentVariable("FW_PLATFORM_TEST_VAR"), std::nullopt);
  EXPECT_EQ(plat::GetLastError(), 203u);
  // The drive letter is cut off because it may differ between machines; the rest has to match in
  // letter case too.
  EXPECT_EQ(plat::GetWindowsDirectory().substr(1), ":\\windows");

  // Any address inside a module will do. This function is linked into the test program, so the
  // path has to be that of the program.
  const std::string self = plat::ModulePathOf(reinterpret_cast<const void*>(&Slurp));
  EXPECT_EQ(self.substr(self.size() - 4), ".exe") << self;
  plat::FileVersion version;
  EXPECT_TRUE(plat::QueryModuleVersion("kernel32.dll", &version));
  EXPECT_FALSE(plat::FormatSystemMessage(plat::err::kAccessDenied).empty());
  EXPECT_FALSE(plat::ProbeProtectedMode());
}

TEST(SystemHostTest, AdaptersAnswerTheBufferProtocol) {
  std::vector<plat::AdapterInfo> adapters;
  uint32_t needed = 0;
  // The first argument is the buffer size a caller claims to have, though the result comes as a
  // vector.
  const uint32_t rc = plat::GetAdaptersInfo(11264, &adapters, &needed);
  // A machine without adapters says so; one with them lists them.
  if (rc == plat::kErrorNoData) GTEST_SKIP() << "no network adapter here";
  ASSERT_EQ(rc, 0u);
  ASSERT_FALSE(adapters.empty());
  EXPECT_EQ(plat::GetAdaptersInfo(1, &adapters, &needed), plat::kErrorBufferOverflow);
  // The entries of the first call are gone: an overflow empties the list and leaves only the
  // needed size.
  EXPECT_TRUE(adapters.empty());
  EXPECT_GE(needed, 1u);
}

}  // namespace
}  // namespace fw
