// The scoped test switches put the system's own behaviour back when they go.
#include "support/test_switches.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/core/last_error.h"
#include "support/test_env.h"

namespace fw {
namespace {

class TestSwitchesTest : public test::DataRootTest {
 protected:
  ~TestSwitchesTest() override { plat::Database::CloseAllForTesting(); }
};

TEST_F(TestSwitchesTest, EachSwitchHoldsForItsScopeOnly) {
  // The second function makes the same observation as the first, with the switch alive around it.
  struct Case {
    const char* name;
    std::function<std::string()> observe;
    std::function<std::string()> observeWithSwitch;
  };
  auto storeOpens = [] { return plat::CertStoreHandle::OpenSystemStore("MY").valid() ? "y" : "n"; };
  // IF NOT EXISTS lets the same write succeed again after the switch is gone.
  auto writes = [] {
    plat::Database* db = plat::Database::ForDataRoot();
    return db != nullptr &&
                   db->Write([&] { return db->Exec("CREATE TABLE IF NOT EXISTS t (a)"); }) == 0
               ? std::string("y")
               : std::string("n");
  };
  // The number of adapters and their address bytes go into one string, so a change in either
  // shows.
  auto adapters = [] {
    std::vector<plat::AdapterInfo> list;
    plat::GetAdaptersInfo(11264, &list);
    std::string text = std::to_string(list.size());
    for (const auto& a : list) text += ":" + std::string(a.address.begin(), a.address.end());
    return text;
  };
  auto major = [] {
    plat::OsVersionInfo v;
    // The size field must be filled in before the call.
    v.size = plat::kOsVersionInfoSize;
    plat::GetVersionEx(&v);
    return std::to_string(v.majorVersion);
  };
  const Case cases[] = {
      {"protected mode", [] { return std::to_string(plat::ProbeProtectedMode()); },
       [] {
         // The return value is computed before the local switch is destroyed, so the probe still
         // runs under it.
         test::ScopedProtectedMode on(true);
         return std::to_string(plat::ProbeProtectedMode());
       }},
      {"os version", major,
       [&] {
         plat::OsVersionInfo nt4;
         nt4.size = plat::kOsVersionInfoExSize;
         nt4.majorVersion = 4;
         test::ScopedOsVersion version(nt4);
         return major();
       }},
      {"adapters", adapters,
       [&] {
         plat::AdapterInfo made;
         made.address = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x99};
         test::ScopedAdapters one({made});
         return adapters();
       }},
      {"store open", storeOpens,
       [&] {
         test::ScopedStoreOpenFailure denied(plat::err::kAccessDenied);
         return storeOpens();
       }},
      {"writes", writes,
       [&] {
         test::ScopedWriteFailure full(13);
         return writes();
       }},
      {"clock", [] { return std::to_string(plat::GetSystemTimeAsFileTime().ticks > 42); },
       [] {
         test::ScopedSystemTime frozen(plat::FileTime{42});
         return std::to_string(plat::GetSystemTimeAsFileTime().ticks > 42);
       }},
      {"code page", [] { return std::to_string(plat::AnsiCodePage()); },
       [] {
         test::ScopedCodePage cp(plat::kCp1252);
         return std::to_string(plat::AnsiCodePage());
       }},
  };
  for (const Case& c : cases) {
    const std::string before = c.observe();
    // Without this check a switch that did nothing would pass, as the observation would be the
    // same throughout.
    EXPECT_NE(c.observeWithSwitch(), before) << c.name;
    // The switch was destroyed inside the call above, so the first observation must come back.
    EXPECT_EQ(c.observe(), before) << c.name;
  }
}

}  // namespace
}  // namespace fw
