/*
 * Checks the engine's operating-system name, adapter address, home path and registry read
 * operations, mostly against substituted platform state. Scoped objects replace the version
 * record, the adapter list, HOME or protected mode while an engine is called, and the results are
 * then compared as UTF-8 text. Most tests first put marker values in the engine's error pair, so
 * that a code left alone can be told from one that was cleared. The expected addresses of the real
 * machine are built separately from sysfs, so the engine is not compared with itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/host/host.h"
#include "platform/host/netif.h"
#include "platform/registry/registry.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

std::string U(const plat::Bstr& b) { return plat::WideToUtf8(b.view()); }

class HostOpsTest : public test::DataRootTest {
 protected:
  // The body runs before the base class destructor, so the databases are closed before the data
  // root fixture is torn down.
  ~HostOpsTest() override { plat::Database::CloseAllForTesting(); }
};

struct OsRow {
  uint32_t major, minor, platformId;
  // 1 is a workstation, while 2 and 3 both give server names: 6.1 is "Windows 7" with 1 and
  // "Server 2008 R2" with 2.
  uint8_t productType;
  // Changes the name just for a 5.2 server; with product type 1 it is ignored, and 6.1 with type 2
  // says R2 without it.
  bool serverR2;
  const char* name;
};

TEST_F(HostOpsTest, OsNameCoversEveryVersionOfTheTable) {
  // Two kinds of unknown version differ: an unlisted minor or platform under major 4, 5 or 6 gives
  // an empty name, while majors 3 and 10 give the "not recognised" text.
  const OsRow rows[] = {
      {4, 0, 2, 1, false, "Microsoft Windows NT 4.0"},
      {4, 0, 1, 1, false, "Microsoft Windows 95"},
      {4, 0, 0, 1, false, ""},
      {4, 10, 1, 1, false, "Microsoft Windows 98"},
      {4, 90, 1, 1, false, "Microsoft Windows Me"},
      {4, 3, 2, 1, false, ""},
      {5, 0, 2, 1, false, "Microsoft Windows 2000"},
      {5, 1, 2, 1, false, "Microsoft Windows XP"},
      {5, 2, 2, 1, false, "Microsoft Windows XP Professional x64 Edition"},
      {5, 2, 2, 1, true, "Microsoft Windows XP Professional x64 Edition"},  // product type decides
      {5, 2, 2, 3, true, "Microsoft Windows Server 2003 R2"},
      {5, 2, 2, 2, false, "Microsoft Windows Server 2003"},
      {5, 3, 2, 1, false, ""},
      {6, 0, 2, 1, false, "Microsoft Windows Vista"},
      {6, 0, 2, 3, false, "Microsoft Windows Server 2008"},
      {6, 1, 2, 1, false, "Microsoft Windows 7"},
      {6, 1, 2, 2, false, "Microsoft Windows Server 2008 R2"},
      {6, 2, 2, 1, false, ""},  // what a later system reports without a manifest
      {6, 3, 2, 3, false, ""},
      {3, 51, 2, 1, false, "Windows 系統無法識別"},
      {10, 0, 2, 1, false, "Windows 系統無法識別"},
  };
  CapiEngine e;
  // One engine serves all the rows, so these markers must survive every call in the loop.
  e.state().error.errorCode = 1234;
  e.state().error.capiErrorCode = 0x80090016;
  for (const auto& r : rows) {
    plat::OsVersionInfo v;
    // Needed for the query to succeed: a record whose size stays 0 counts as a failed query, as
    // the next test shows.
    v.size = plat::kOsVersionInfoExSize;
    v.majorVersion = r.major;
    v.minorVersion = r.minor;
    v.platformId = r.platformId;
    v.productType = r.productType;
    v.serverR2 = r.serverR2;
    test::ScopedOsVersion version(v);
    // The unary plus promotes the uint8_t to int, so a failure prints the product type as a number
    // and not as a control character.
    EXPECT_EQ(U(e.GetOSName()), r.name) << r.major << "." << r.minor << " type " << +r.productType;
  }
  // Neither error code changes.
  EXPECT_EQ(e.GetErrorCode(), 1234);
  // The getter returns the code signed, so a value with its high bit set has to be compared as a
  // negative number.
  EXPECT_EQ(e.GetCapiErrorCode(), static_cast<int32_t>(0x80090016));
}

TEST_F(HostOpsTest, OsNameOfThisPlatformAndOfAFailedVersionQuery) {
  CapiEngine e;
  EXPECT_EQ(U(e.GetOSName()), "Microsoft Windows 7");  // the platform reports 6.1 workstation
  plat::OsVersionInfo broken;                          // size 0: the query fails
  test::ScopedOsVersion version(broken);
  EXPECT_EQ(U(e.GetOSName()), "Windows 作業系統偵測錯誤!");
  // The failure shows in the returned text alone; the error code keeps the 0 of a new engine.
  EXPECT_EQ(e.GetErrorCode(), 0);
}

// The machine's adapters as sysfs lists them: every interface but loopback,
// by interface index, the first six bytes of its address.
std::vector<std::string> SysfsAdapters() {
  namespace fs = std::filesystem;
  // The index comes first in the pair so that the sort is numeric: interface 10 follows 2, which
  // it would not as text.
  std::vector<std::pair<int, std::string>> found;
  // With an error code the iterator does not throw when the directory cannot be opened; the loop
  // then has no entries.
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator("/sys/class/net", ec)) {
    auto read = [&](const char* file) {
      std::ifstream in(dir.path() / file);
      std::string s;
      std::getline(in, s);
      return s;
    };
    // The file holds hexadecimal text and base 16 accepts its "0x" prefix: "0x9" has bit 8 set and
    // is skipped, "0x1003" has not and is kept.
    if ((std::stoul(read("flags"), nullptr, 16) & 0x8) != 0) continue;  // IFF_LOOPBACK
    unsigned b[6] = {};
    std::string addr = read("address");
    // Each step passes two digits and a colon. "0a:0b:0c" is read at 0, 3 and 6 and stops at 9,
    // leaving the last three bytes zero; a longer address stops after six.
    for (size_t i = 0, pos = 0; i < 6 && pos < addr.size(); ++i, pos += 3) {
      b[i] = static_cast<unsigned>(std::stoul(addr.substr(pos, 2), nullptr, 16));
    }
    char line[24];
    std::snprintf(line, sizeof line, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    found.emplace_back(std::stoi(read("ifindex")), line);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> lines;
  for (auto& f : found) lines.push_back(f.second);
  return lines;
}

TEST_F(HostOpsTest, MacAddressListsThisMachinesAdaptersAsTheSystemDoes) {
  if (!std::filesystem::exists("/sys/class/net")) GTEST_SKIP() << "no /sys/class/net";
  const std::vector<std::string> want = SysfsAdapters();
  CapiEngine e;
  e.state().error.errorCode = 77;
  e.state().error.capiErrorCode = 5;
  const std::string got = U(e.GetMacAddress());
  EXPECT_EQ(e.GetCapiErrorCode(), 0);
  // The outcome depends on the machine running the test: with no adapter or more than sixteen the
  // operation fails with 5001 and no text, so that is accepted here.
  if (want.empty() || want.size() > 16) {
    EXPECT_EQ(got, "");
    EXPECT_EQ(e.GetErrorCode(), 5001);
    return;
  }
  std::string joined;
  // The separator goes before each line but the first, so the text does not end in a line feed.
  for (const auto& l : want) joined += (joined.empty() ? "" : "\n") + l;
  EXPECT_EQ(got, joined);
  EXPECT_EQ(e.GetErrorCode(), 0);
}

plat::AdapterInfo Adapter(uint32_t index, std::vector<uint8_t> address) {
  plat::AdapterInfo a;
  a.name = "if" + std::to_string(index);
  a.index = index;
  a.address = std::move(address);
  return a;
}

TEST_F(HostOpsTest, MacAddressFormatsSixBytesPerLineAndFailsBeyondSixteenAdapters) {
  struct Case {
    const char* what;
    std::vector<plat::AdapterInfo> adapters;
    std::string text;
    int32_t code;
  };
  std::vector<plat::AdapterInfo> sixteen, seventeen;
  // Both lists share their first sixteen adapters and differ by the last alone, which puts the two
  // cases right on either side of the limit.
  for (uint32_t i = 0; i < 17; ++i) {
    auto a = Adapter(i + 2, {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(i)});
    if (i < 16) sixteen.push_back(a);
    seventeen.push_back(a);
  }
  std::string sixteenText;
  for (int i = 0; i < 16; ++i) {
    char line[24];
    std::snprintf(line, sizeof line, "00-11-22-33-44-%02X", i);
    sixteenText += (i ? "\n" : "") + std::string(line);
  }
  const Case cases[] = {
      {"none", {}, "", 5001},
      {"one, no line feed", {Adapter(2, {0x0a, 0xbc, 0, 1, 0xfe, 0xff})}, "0A-BC-00-01-FE-FF", 0},
      {"two in the system's order",
       {Adapter(2, {1, 2, 3, 4, 5, 6}), Adapter(3, {0xa, 0xb, 0xc, 0xd, 0xe, 0xf})},
       "01-02-03-04-05-06\n0A-0B-0C-0D-0E-0F",
       0},
      {"short address padded with zeros", {Adapter(2, {0xde, 0xad})}, "DE-AD-00-00-00-00", 0},
      {"long address cut to six bytes",
       {Adapter(2, {1, 2, 3, 4, 5, 6, 7, 8})},
       "01-02-03-04-05-06",
       0},
      {"sixteen fit", sixteen, sixteenText, 0},
      {"seventeen do not", seventeen, "", 5001},
  };
  for (const auto& c : cases) {
    test::ScopedAdapters adapters(c.adapters);
    CapiEngine e;
    // The capi code must read 0 afterwards in the failing cases as well, so it is cleared whatever
    // the outcome.
    e.state().error.capiErrorCode = 9;
    EXPECT_EQ(U(e.GetMacAddress()), c.text) << c.what;
    EXPECT_EQ(e.GetErrorCode(), c.code) << c.what;
    EXPECT_EQ(e.GetCapiErrorCode(), 0) << c.what;
  }
}

TEST_F(HostOpsTest, MacAddressIsRefusedInProtectedModeButOsNameIsNot) {
  // With one adapter present, the empty text below can come from the refusal alone and not from an
  // empty list.
  test::ScopedAdapters adapters({Adapter(2, {1, 2, 3, 4, 5, 6})});
  test::ScopedProtectedMode protectedMode(true);
  CapiEngine e;
  EXPECT_EQ(U(e.GetMacAddress()), "");
  EXPECT_EQ(e.GetErrorCode(), 1500);
  EXPECT_EQ(U(e.GetOSName()), "Microsoft Windows 7");
  // Still the refusal of the call before, because the name query leaves the error pair alone.
  EXPECT_EQ(e.GetErrorCode(), 1500);
}

TEST_F(HostOpsTest, HomePathTakesAProfileOfUpTo259Bytes) {
  {
    const std::string fits(259, 'h');
    test::ScopedEnv home("HOME", fits.c_str());
    CapiEngine e;
    EXPECT_EQ(U(e.GetUserHomePath()), fits);
  }
  {
    // One byte more gives an empty string, not a path cut to 259 bytes.
    test::ScopedEnv home("HOME", std::string(260, 'h').c_str());
    CapiEngine e;
    EXPECT_EQ(U(e.GetUserHomePath()), "");
  }
}

TEST_F(HostOpsTest, AMissingKeyAnswers5906AndNamesNoSystemCause) {
  {
    // The parent key exists in both roots, so the "NoValue" cases lack nothing but the value.
    plat::RegKey k;
    ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kCurrentUser, "Software\\There", &k), 0u);
    ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kLocalMachine, "Software\\There", &k), 0u);
  }
  CapiEngine e;
  auto W = [](const char16_t* s) { return plat::Bstr::FromWide(s); };
  struct Case {
    const char16_t* name;
    bool machine;
    int32_t code;
  };
  // The last component names the value and the rest the key. A missing key gives 5906, a missing
  // value in an existing key gives 0 with empty text. The engine is shared, so the 0 of the third
  // case also shows that the 5906 before it was cleared.
  for (const Case& c :
       {Case{u"Software\\Missing\\V", false, 5906}, Case{u"Software\\Missing\\V", true, 5906},
        Case{u"Software\\There\\NoValue", false, 0}, Case{u"Software\\There\\NoValue", true, 0}}) {
    // What the previous operation left in capiErrorCode stays.
    e.state().error.capiErrorCode = 77;
    const std::string got = U(c.machine ? e.RegReadHKLM(W(c.name)) : e.RegReadHKCU(W(c.name)));
    EXPECT_EQ(got, "");
    EXPECT_EQ(e.GetErrorCode(), c.code) << plat::WideToUtf8(c.name) << " " << c.machine;
    EXPECT_EQ(e.GetCapiErrorCode(), 77) << plat::WideToUtf8(c.name) << " " << c.machine;
  }
}

}  // namespace
}  // namespace fw
