// Passwords leave no copy in freed memory. This program links the freed
// scan (support/freed_scan.h): while a scan is armed, every block being
// freed is searched for the password's bytes (its UTF-16LE form and its
// ANSI form) before it goes back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/capi_engine.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/host/process.h"
#include "support/freed_scan.h"
#include "support/test_env.h"
#include "ui/message.h"

namespace fw {
namespace {

using plat::Bstr;
using test::PfxFixtures;

// Long enough that no string keeps it inline.
constexpr const char* kPassword = "Wipe-Probe-Passw0rd-7318-LongEnough";

using test::FreedCopies;

// SetPatterns makes the scan look for a password's UTF-16LE and ANSI forms.
void SetPatterns(const std::string& utf8) {
  // The length is given in bytes, two for each UTF-16 unit, and leaves out the terminator: the 35
  // characters of kPassword make a 70-byte pattern.
  const std::u16string wide = plat::Utf8ToWide(utf8);
  const std::string ansi = plat::Utf8ToAnsi(utf8);
  test::SetFreedPatterns(
      {std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2), ansi});
}

// googletest builds a new fixture object for each test, so every test starts with the patterns of
// kPassword even if the one before it set others. A test that uses another password has to call
// SetPatterns itself before it arms the scan.
class SecretWipeTest : public test::DataRootTest {
 protected:
  SecretWipeTest() { SetPatterns(kPassword); }
  // The derived destructor runs before the base class destructor, so the databases are closed
  // before that one starts.
  ~SecretWipeTest() override { plat::Database::CloseAllForTesting(); }
};

// This is the control for the other tests: they expect a count of 0, which a scan that finds
// nothing at all would also give. One unwiped copy must be counted and the same copy, wiped, must
// not.
TEST_F(SecretWipeTest, TheScannerSeesACopyFreedUnwiped) {
  const std::u16string wide = plat::Utf8ToWide(kPassword);
  EXPECT_GT(FreedCopies([&] {
              // Only this copy is freed while the scan is armed; wide is made outside and outlives
              // both scans, so it cannot add to the count.
              std::u16string copy = wide;
              // Writes back the character already there, so the buffer still holds the whole
              // password when copy is destroyed.
              copy[0] = wide[0];
            }),
            0);
  EXPECT_EQ(FreedCopies([&] {
              std::u16string copy = wide;
              // SecureZero takes bytes, not characters, hence the factor: 35 characters need 70
              // bytes. It has to run before the closing brace, where the destructor frees the
              // buffer.
              SecureZero(copy.data(), copy.size() * sizeof(char16_t));
            }),
            0);
}

TEST_F(SecretWipeTest, SecretConversionsLeaveNoCopies) {
  struct Case {
    const char* name;
    const char* utf8;
  };
  // The second password has characters outside ASCII, whose bytes depend on the code page, so a
  // conversion that merely passed bytes through would not go unnoticed.
  const Case cases[] = {{"ascii", kPassword}, {"big5", "密碼-Wipe-Probe-Passw0rd-7318-長的"}};
  for (const Case& c : cases) {
    SetPatterns(c.utf8);
    // The expected values are plain strings that are freed unwiped. They are made before the scan
    // and destroyed after it, at the end of the loop pass, so they don't count.
    const std::string ansi = plat::Utf8ToAnsi(c.utf8);
    const std::u16string wide = plat::Utf8ToWide(c.utf8);
    // The secrets are declared inside the lambda so that their destructors run, and free their
    // memory, while the scan is still armed.
    EXPECT_EQ(FreedCopies([&] {
                plat::WideSecret w = plat::SecretToWide(ansi);
                EXPECT_EQ(w.view(), wide);
                SecretText back = plat::SecretFromWide(w.view());
                EXPECT_EQ(back.str(), ansi);
                // Takes the password from ANSI to UTF-8 and then back, so both directions are
                // checked against the values made outside.
                SecretText utf8 = plat::SecretRecode(ansi, plat::kCpAcp, plat::kCpUtf8);
                EXPECT_EQ(utf8.str(), c.utf8);
                SecretText again = plat::SecretRecode(utf8.view(), plat::kCpUtf8, plat::kCpAcp);
                EXPECT_EQ(again.str(), ansi);
              }),
              0)
        << c.name;
  }
}

TEST_F(SecretWipeTest, PfxOperationsLeaveNoCopyOfThePassword) {
  const std::string path =
      PfxFixtures::Get().OpensslExport("probe.pfx", std::string("-inkey ee.key -in ee.crt "
                                                                "-passout pass:") +
                                                        kPassword);
  const std::string dir = PfxFixtures::Get().dir();
  struct Case {
    const char* name;
    std::function<int32_t(CapiEngine&, Bstr, Bstr, Bstr)> op;
  };
  const Case cases[] = {
      {"ImportPfxToIE",
       [](CapiEngine& e, Bstr d, Bstr n, Bstr p) {
         return e.ImportPfxToIE(std::move(d), std::move(n), std::move(p), 0, 0);
       }},
      {"QueryPfxInfo",
       [](CapiEngine& e, Bstr d, Bstr n, Bstr p) {
         return e.QueryPfxInfo(std::move(d), std::move(n), std::move(p), 0, 0);
       }},
  };
  for (const Case& c : cases) {
    CapiEngine e;
    Bstr folder = Bstr::FromWide(plat::Utf8ToWide(dir));
    Bstr name = Bstr::FromWide(u"probe.pfx");
    Bstr password = Bstr::FromWide(plat::Utf8ToWide(kPassword));
    // Starts as a failure, so an operation that never ran cannot pass the check after the scan.
    int32_t rc = -1;
    // The strings are moved into the call, which ends their use within the scan; a password still
    // held by this function would be freed later, unseen.
    EXPECT_EQ(
        FreedCopies([&] { rc = c.op(e, std::move(folder), std::move(name), std::move(password)); }),
        0)
        << c.name;
    // A count of 0 means little if the operation gave up early, before it used the password.
    // Success is therefore required too.
    EXPECT_EQ(rc, 0) << c.name << " " << e.GetCapiErrorCode();
  }
}

TEST_F(SecretWipeTest, PfxWriteOperationsLeaveNoCopyOfThePasswords) {
  PfxFixtures& fx = PfxFixtures::Get();
  fx.OpensslExport("probe.pfx", std::string("-inkey ee.key -in ee.crt -passout pass:") + kPassword);
  test::TempDir work;
  // The password changes below rewrite the file, so they work on a copy and leave the fixture's
  // own file with its first password.
  std::filesystem::copy_file(fx.Path("probe.pfx"), work.path() / "probe.pfx");
  auto W = [](const std::string& utf8) { return Bstr::FromWide(plat::Utf8ToWide(utf8)); };
  // The new password holds the probe too: a copy of either one is found.
  const std::string other = std::string("N") + kPassword;
  {
    // Puts the certificate into the store, from which the two FromIE cases export. Without it they
    // would have nothing to work on.
    CapiEngine e;
    ASSERT_EQ(e.ImportPfxToIE(W(fx.dir()), W("probe.pfx"), W(kPassword), 1, 0), 0);
  }
  using Args = std::vector<Bstr>;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // made into automation strings before the scan
    std::function<int32_t(CapiEngine&, Args&)> op;
  };
  // The order matters, as the cases share one probe.pfx: the first changes its password from
  // kPassword to other, the second changes it back, and ExportMobileFromPfx then opens it with
  // kPassword.
  const Case cases[] = {
      {"ChangePfxPasswd",
       {work.str(), "probe.pfx", kPassword, other},
       [](CapiEngine& e, Args& a) {
         return e.ChangePfxPasswd(std::move(a[0]), std::move(a[1]), std::move(a[2]),
                                  std::move(a[3]), 0);
       }},
      {"ChangePfxPasswdEx",
       {work.str(), "probe.pfx", other, kPassword},
       [](CapiEngine& e, Args& a) {
         return e.ChangePfxPasswdEx(std::move(a[0]), std::move(a[1]), std::move(a[2]),
                                    std::move(a[3]), 1, 0);
       }},
      {"ExportPfxFromIE",
       {"", work.str(), other},
       [](CapiEngine& e, Args& a) {
         return e.ExportPfxFromIE(std::move(a[0]), std::move(a[1]), std::move(a[2]), 0, 0);
       }},
      {"ExportMobileFromPfx",
       {work.str(), "probe.pfx", kPassword},
       [](CapiEngine& e, Args& a) {
         // The call returns the exported text, so its outcome is read from the engine. The text
         // itself is freed when the lambda returns, still under the scan.
         Bstr text = e.ExportMobileFromPfx(std::move(a[0]), std::move(a[1]), std::move(a[2]), 0, 0);
         return e.GetErrorCode();
       }},
      {"ExportMobileFromIE",
       {"", other},
       [](CapiEngine& e, Args& a) {
         Bstr text = e.ExportMobileFromIE(std::move(a[0]), std::move(a[1]), 0, 0);
         return e.GetErrorCode();
       }},
  };
  for (const Case& c : cases) {
    CapiEngine e;
    // Called ahead of the scan, so whatever this first access sets up or frees is not part of the
    // count.
    e.state().signer.signerCache.GetOrCreate();
    Args args;
    for (const std::string& a : c.args) args.push_back(W(a));
    int32_t rc = -1;
    EXPECT_EQ(FreedCopies([&] { rc = c.op(e, args); }), 0) << c.name;
    EXPECT_EQ(rc, 0) << c.name << " " << e.GetCapiErrorCode();
  }
}

// A dialog request carries the password to the dialog helper and its reply
// brings it back: the message, its encoding and the channel that receives
// it leave no copy behind.
TEST_F(SecretWipeTest, DialogMessagesAndTheirChannelLeaveNoCopy) {
  struct Case {
    const char* name;
    const char* password;
  };
  // A short password lives inside its string; a long one on the heap.
  const Case cases[] = {{"short", "Zq7#Probe!9"}, {"long", kPassword}};
  for (const Case& c : cases) {
    SetPatterns(c.password);
    int fds[2];
    // Both ends belong to this thread and nothing reads until the send has returned, so the
    // message must stay small enough for the socket's buffer.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(FreedCopies([&] {
                ui::Message request;
                request.SetInt(ui::key::kDialog, 202);
                request.Set(ui::key::kFolder, "C:\\certs");
                request.Set(ui::key::kName, "mine.pfx");
                request.Set(ui::key::kPasswd, c.password);
                // Fields added after the password make the message grow; if its storage has to
                // move, the old block is freed with the password in it unless it was wiped.
                for (int i = 0; i < 20; ++i) request.SetInt("extra" + std::to_string(i), i);
                std::string bytes = request.Encode();
                EXPECT_TRUE(plat::ChannelSend(fds[0], bytes));
                // A plain std::string does not clear its buffer when freed, so the encoded message
                // is wiped by hand once it has been sent.
                WipeString(bytes);
                std::string received;
                EXPECT_TRUE(plat::ChannelReceiveAll(fds[1], &received, 1 << 20));
                std::optional<ui::Message> reply = ui::Message::Decode(received);
                // Wiped only after Decode has read it; from here on the reply must stand on its
                // own.
                WipeString(received);
                // ASSERT leaves only the lambda, not the test: the count is still checked and both
                // sockets are still closed. It keeps the next line from reading an empty optional.
                ASSERT_TRUE(reply.has_value());
                EXPECT_EQ(*reply->Get(ui::key::kPasswd), c.password);
              }),
              0)
        << c.name;
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// A PFX signer's password travels further than an import's: it is kept
// (sealed) in the signer cache and opens the file again for every signature,
// in this engine and in the next one that reads the cache.
TEST_F(SecretWipeTest, APfxSignerLeavesNoCopyOfItsPassword) {
  PfxFixtures& fx = PfxFixtures::Get();
  fx.OpensslExport("probe.pfx", std::string("-inkey ee.key -in ee.crt -passout pass:") + kPassword);
  auto W = [](const std::string& utf8) { return Bstr::FromWide(plat::Utf8ToWide(utf8)); };
  CapiEngine e;
  e.state().signer.signerCache.GetOrCreate();
  Bstr filter = W(""), folder = W(fx.dir()), name = W("probe.pfx"), password = W(kPassword),
       date = W("");
  int32_t rc = -1;
  // The first scan covers choosing the signer, the only call here that is handed the password.
  EXPECT_EQ(FreedCopies([&] {
              rc = e.SelectSignerEx(std::move(filter), std::move(folder), std::move(name),
                                    std::move(password), std::move(date), 0x200, 0);
            }),
            0);
  // Signing needs the chosen signer, so the test stops here if there is none.
  ASSERT_EQ(rc, 0) << e.GetCapiErrorCode();
  Bstr content = W("order"), more = W("abc");
  // These calls get only the content, so they depend on what e kept from SelectSignerEx; the same
  // engine must serve both scans.
  EXPECT_EQ(FreedCopies([&] {
              Bstr p7 = e.SignPkcs7(std::move(content), 0x2000);
              Bstr p1 = e.SignPkcs1(std::move(more), 0);
            }),
            0);
  // The signing calls return text rather than a code, so the engine is asked for the error
  // afterwards.
  EXPECT_EQ(e.GetErrorCode(), 0);
}

}  // namespace
}  // namespace fw
