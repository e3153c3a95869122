/*
 * Checks what CapiEngine does around its cryptographic work: error codes and their texts, stored
 * settings, registry access, version and home path, and the refusals of protected mode. The tests
 * build their own engines, make calls and read back two separate codes: errorCode for the engine's
 * own result and capiErrorCode for the system's reason. Several tests first seed those codes with
 * odd values, so that a call which clears a code can be told from one which leaves it alone.
 * Scoped switches for protected mode, read-only storage, HOME and the OS version are set before
 * the engine is constructed and undone when their scope ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/host/host.h"
#include "platform/registry/registry.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::Bstr;

using test::U;
using test::W;

class EngineTest : public test::DataRootTest {
 protected:
  // Runs before the base class is torn down, so no database is still open at that point.
  ~EngineTest() override { plat::Database::CloseAllForTesting(); }
};

TEST_F(EngineTest, FreshEngineReportsSuccessEverywhere) {
  CapiEngine e;
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(U(e.GetErrorMsg()), "成功(0)");
  EXPECT_EQ(e.GetCapiErrorCode(), 0);
  EXPECT_EQ(U(e.GetCapiErrorMsg()), "成功(0)");
  EXPECT_EQ(e.state().signer.signerMedia, -1);
  // The same 16 that PresetPasswdLengthRange falls back to when it is given no usable maximum.
  EXPECT_EQ(e.state().pfx.passwdMaxLength, 16);
  EXPECT_FALSE(e.state().protectedMode);
  EXPECT_FALSE(e.state().csp.providerList.empty());
  EXPECT_EQ(U(e.GetVersion()), "4.2.2.69");
}

TEST_F(EngineTest, FieldGettersReturnEmptyNotNullAndTouchNothing) {
  CapiEngine e;
  // Nonzero seeds: a getter that reset either code would show up in the last two checks.
  e.state().error.errorCode = 42;
  e.state().error.capiErrorCode = 7;
  Bstr (CapiEngine::*getters[])() = {
      &CapiEngine::GetCsrForSign,          &CapiEngine::GetCsrForEncrypt,
      &CapiEngine::GetImportedPfxFilePath, &CapiEngine::GetImportedPfxFileName,
      &CapiEngine::GetExportedPfxFilePath, &CapiEngine::GetExportedPfxFileName,
      &CapiEngine::GetSignerPfxFilePath,   &CapiEngine::GetSignerPfxFileName};
  for (auto g : getters) {
    Bstr r = (e.*g)();
    // An empty Bstr and a null one both have size 0, so the pointer has to be checked separately.
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(r.size(), 0u);
  }
  EXPECT_EQ(e.GetPortEx(), 65537);
  EXPECT_EQ(e.GetErrorCode(), 42);
  EXPECT_EQ(e.GetCapiErrorCode(), 7);
}

TEST_F(EngineTest, PresetPasswdLengthRangeNormalisesItsBounds) {
  struct Case {
    int32_t min, max, wantMin, wantMax;
  };
  // Expected rules: negative bounds count as 0, reversed bounds are swapped, and a maximum still 0
  // after that becomes 16. So {8, 4} gives 4 to 8, {6, 0} is swapped to 0 to 6 and keeps its 6,
  // while {-5, -1} becomes {0, 0} and then 0 to 16.
  const Case cases[] = {{8, 4, 4, 8}, {0, 0, 0, 16},  {-5, -1, 0, 16},
                        {6, 0, 0, 6}, {6, 10, 6, 10}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    CapiEngine e;
    e.state().error.errorCode = 9;
    e.state().error.capiErrorCode = 9;
    EXPECT_EQ(e.PresetPasswdLengthRange(c.min, c.max), 0);
    EXPECT_EQ(e.state().pfx.passwdMinLength, c.wantMin) << c.min << "," << c.max;
    EXPECT_EQ(e.state().pfx.passwdMaxLength, c.wantMax) << c.min << "," << c.max;
    EXPECT_EQ(e.GetErrorCode(), 0);
    EXPECT_EQ(e.GetCapiErrorCode(), 0);
  }
}

TEST_F(EngineTest, GetVersionFailureKeepsTheSystemCodeAndClearsOnlyErrorCodeLater) {
  CapiEngine e;
  {
    // The failure lasts only for this block; the GetVersion call after it succeeds on the same
    // engine, which shows what a later success clears.
    test::ScopedModuleVersionFailure noVersion(1813);
    EXPECT_EQ(U(e.GetVersion()), "");
    EXPECT_EQ(e.GetErrorCode(), 5004);
    EXPECT_EQ(e.GetCapiErrorCode(), 1813);
  }
  EXPECT_EQ(U(e.GetVersion()), "4.2.2.69");
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(e.GetCapiErrorCode(), 1813);  // GetVersion leaves it
}

TEST_F(EngineTest, CapiErrorMessageEndsWithTheCodeInUpperCaseHex) {
  CapiEngine e;
  e.state().error.capiErrorCode = 0x80090016;
  EXPECT_EQ(U(e.GetCapiErrorMsg()), "Keyset does not exist\r\n(0x80090016)");
  // The getter returns a signed value, so the code comes back with the same bits as a negative
  // number, -2146893802.
  EXPECT_EQ(e.GetCapiErrorCode(), static_cast<int32_t>(0x80090016));
  e.state().error.capiErrorCode = 0x1234ABCD;  // the system has no text for it
  EXPECT_EQ(U(e.GetCapiErrorMsg()), "(0x1234ABCD)");
}

TEST_F(EngineTest, SetDefaultPfxFileNameAndSelectSignerIns) {
  CapiEngine e;
  e.state().error.errorCode = 5;
  e.state().error.capiErrorCode = 3;
  EXPECT_EQ(e.SetDefaultPfxFileName(W("")), 0);
  EXPECT_EQ(e.GetErrorCode(), 0);
  // Unlike PresetPasswdLengthRange, this call clears only errorCode; the seeded 3 stays.
  EXPECT_EQ(e.GetCapiErrorCode(), 3);
  EXPECT_EQ(e.SetDefaultPfxFileName(W("客戶")), 0);
  // The name is kept in the ANSI code page, so it is converted back to UTF-8 before comparing.
  EXPECT_EQ(plat::AnsiToUtf8(e.state().pfx.defaultPfxFileName), "客戶");
  EXPECT_EQ(e.SelectSignerINS(), 5004);
  EXPECT_EQ(U(e.GetErrorMsg()), "不支援的功能(5004)");
  EXPECT_EQ(e.GetCapiErrorCode(), 3);
}

TEST_F(EngineTest, ArgumentsAreCutAtTheirFirstNul) {
  CapiEngine e;
  const char16_t text[] = u"Software\\T\\V\0junk";
  // The explicit length 17 covers 12 characters of path, the NUL and the 4 of "junk", so the cut
  // must come from the engine and not from building the string.
  EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\T\\V"), Bstr(plat::SysAllocStringLen(text, 17))), 0);
  EXPECT_EQ(U(e.RegReadHKCU(W("Software\\T\\V"))), "Software\\T\\V");
}

// With asInt false the test writes an empty string and ignores writeInt.
struct RegCase {
  const char* name;
  const char* write;  // null: no write first
  int32_t writeInt;
  bool asInt;
  const char* read;
  const char* want;
  int32_t wantCode;
};

TEST_F(EngineTest, RegistryOperationsReadWhatTheyWrite) {
  // The last backslash separates key from value: "\Count" is a value at the root, and a trailing
  // backslash names the key's default value. A missing key gives 5906, but a missing value in an
  // existing key reads as empty with code 0, which is why that case writes Count first.
  const RegCase cases[] = {
      {"count 7", "Software\\Test\\Count", 7, true, "Software\\Test\\Count", "7", 0},
      {"minus one", "Software\\Test\\Neg", -1, true, "Software\\Test\\Neg", "-1", 0},
      {"empty string", "Software\\Test\\Name", 0, false, "Software\\Test\\Name", "", 0},
      {"no backslash", nullptr, 0, false, "Count", "", 5005},
      {"empty name", nullptr, 0, false, "", "", 5005},
      {"value at the root", "\\Count", 3, true, "\\Count", "3", 0},
      {"missing key", nullptr, 0, false, "Software\\Nope\\X", "", 5906},
      {"missing value", "Software\\Test\\Count", 1, true, "Software\\Test\\Other", "", 0},
      {"default value", "Software\\Test\\", 5, true, "Software\\Test\\", "5", 0},
      {"case-blind names", "Software\\Case\\Val", 11, true, "SOFTWARE\\case\\VAL", "11", 0},
  };
  for (const auto& c : cases) {
    CapiEngine e;
    if (c.write != nullptr) {
      int32_t r = c.asInt ? e.RegWriteHKCUInt(W(c.write), c.writeInt)
                          : e.RegWriteHKCUStr(W(c.write), W(""));
      EXPECT_EQ(r, 0) << c.name;
    }
    // Integers come back as decimal text, so -1 reads as "-1".
    EXPECT_EQ(U(e.RegReadHKCU(W(c.read))), c.want) << c.name;
    EXPECT_EQ(e.GetErrorCode(), c.wantCode) << c.name;
  }
}

TEST_F(EngineTest, RegistryEdgeValues) {
  CapiEngine e;
  EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\T\\Long"), W(std::string(300, 'x').c_str())), 0);
  EXPECT_EQ(U(e.RegReadHKCU(W("Software\\T\\Long"))), std::string(300, 'x'));  // whole
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\T\\Max"), W(std::string(255, 'y').c_str())), 0);
  EXPECT_EQ(U(e.RegReadHKCU(W("Software\\T\\Max"))), std::string(255, 'y'));
  // A value of another type reads as empty.
  plat::RegKey k;
  // Written through RegKey directly, since the engine's write calls used here reach only the
  // current user's root.
  ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kLocalMachine, "Software\\M", &k), 0u);
  ASSERT_EQ(k.SetValue("Bin", plat::kRegBinary, "\x01\x02", 2), 0u);
  ASSERT_EQ(k.SetString("Name", "machine"), 0u);
  EXPECT_EQ(U(e.RegReadHKLM(W("Software\\M\\Bin"))), "");
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(U(e.RegReadHKLM(W("Software\\M\\Name"))), "machine");
  // The written string carries no terminating NUL.
  EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\T\\S"), W("abc")), 0);
  plat::RegKey t;
  ASSERT_EQ(plat::RegKey::Open(plat::RootKey::kCurrentUser, "Software\\T", plat::kKeyRead, &t), 0u);
  uint32_t size = 0;
  // With no buffer the query reports just the stored size; a terminating NUL would make it 4.
  ASSERT_EQ(t.QueryValue("S", nullptr, nullptr, &size), 0u);
  EXPECT_EQ(size, 3u);
}

TEST_F(EngineTest, ReadOnlyRegistryGives5906) {
  // Open databases are closed first so that the next access opens them with the read-only variable
  // set, and closed again at the end so that no read-only one is left open.
  plat::Database::CloseAllForTesting();
  test::ScopedEnv ro("FWCAPI_STORAGE_READONLY", "1");
  CapiEngine e;
  e.state().error.capiErrorCode = 77;
  EXPECT_EQ(e.RegWriteHKCUInt(W("Software\\T\\X"), 1), 5906);
  EXPECT_EQ(e.RegWriteHKCUStr(W("Software\\T\\X"), W("v")), 5906);
  EXPECT_EQ(e.GetCapiErrorCode(), 5);  // the registry's own reason
  plat::Database::CloseAllForTesting();
}

TEST_F(EngineTest, ProtectedModeChecksComeAfterTheArgumentCheck) {
  test::ScopedProtectedMode protectedMode(true);
  CapiEngine e;
  EXPECT_TRUE(e.state().protectedMode);
  EXPECT_EQ(U(e.RegReadHKCU(W(""))), "");
  EXPECT_EQ(e.GetErrorCode(), 5005);
  EXPECT_EQ(U(e.RegReadHKCU(W("Software\\X\\Y"))), "");
  EXPECT_EQ(e.GetErrorCode(), 1500);
  EXPECT_EQ(e.RegWriteHKCUInt(W("Software\\X\\Y"), 1), 1500);
  // A name without a backslash fails the argument check, so 5005 wins over 1500 even in protected
  // mode.
  EXPECT_EQ(e.RegWriteHKCUStr(W("NoSlash"), W("v")), 5005);
  // Operations that are not refused in protected mode.
  EXPECT_EQ(e.PresetPasswdLengthRange(1, 2), 0);
  EXPECT_EQ(U(e.GetVersion()), "4.2.2.69");
  EXPECT_EQ(e.GetUserHomePath().get() != nullptr, true);
}

TEST_F(EngineTest, HomePathComesFromTheProfileOrTheWindowsFolder) {
  {
    test::ScopedEnv home("HOME", "/home/investor");
    CapiEngine e;
    e.state().error.errorCode = 3;
    EXPECT_EQ(U(e.GetUserHomePath()), "/home/investor");
    EXPECT_EQ(e.GetErrorCode(), 0);
  }
  {
    test::ScopedEnv home("HOME", std::string(300, 'h').c_str());
    CapiEngine e;
    EXPECT_EQ(U(e.GetUserHomePath()), "");  // does not fit the 260-byte buffer
  }
  {
    plat::OsVersionInfo nt4;
    // With version 4 reported, the expected path no longer comes from HOME.
    nt4.size = plat::kOsVersionInfoExSize;
    nt4.majorVersion = 4;
    nt4.platformId = 2;
    test::ScopedOsVersion version(nt4);
    CapiEngine e;
    EXPECT_EQ(U(e.GetUserHomePath()), "C:\\My Documents");
  }
}

TEST_F(EngineTest, SigningWithoutASelectedSignerSays5067) {
  CapiEngine e;
  // A new engine starts with signerMedia at -1 and nothing here selects a signer, so both signing
  // calls return empty text.
  EXPECT_EQ(U(e.SignPkcs7(W("text"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5067);
  EXPECT_EQ(U(e.SignPkcs1(W("text"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5067);
}

}  // namespace
}  // namespace fw
