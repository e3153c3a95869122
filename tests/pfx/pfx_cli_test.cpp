// End to end through the fwcapi tool: a PFX made by openssl imported with
// ImportPfxToIE, seen in the personal store and among the key containers,
// and the admin commands "pfx" and "keys".
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pfx/pfx_fixtures.h"
#include "support/test_env.h"

namespace fw {
namespace {

using test::PfxFixtures;

// Runs the fwcapi binary as separate processes and judges it by exit status and by text found in
// its standard output. A test has the shared fixtures make a PFX file, then passes an admin
// command or a script of calls and searches the lines that come back. Commands share nothing but
// the data root on disk, so a later "keys list" shows what an earlier import really stored. Their
// order within a test matters, since later steps build on the certificates and containers left by
// earlier ones.
class PfxCliTest : public test::DataRootTest {
 protected:
  // Standard error is discarded, so only standard output can be matched. The string goes through a
  // shell, so the caller must quote words that may hold spaces or backslashes.
  int Fwcapi(const std::string& args, std::string* out) {
    return test::RunCommand(test::BinPath("fwcapi") + " " + args + " 2>/dev/null", out);
  }
  std::string WriteScript(const std::string& text) {
    std::string path = (root() / "script.txt").string();
    std::ofstream(path) << text;
    return path;
  }
  // Counts newline characters: empty output gives 0, and an unterminated last line is not counted.
  // The listings print one line per entry, so the result is the number of entries.
  static size_t Lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }
};

TEST_F(PfxCliTest, ImportedCertificateShowsInTheStoreAndItsKeyAmongTheContainers) {
  PfxFixtures& fx = PfxFixtures::Get();
  // Puts modern.pfx on disk; the script mentions it only by folder and name, which creates
  // nothing.
  fx.Modern();
  const std::string script = WriteScript("ImportPfxToIE " + test::Quote(fx.dir()) +
                                         " modern.pfx secret 0 0\n"
                                         "GetImportedPfxFileName\n"
                                         "GetIECertCount\n"
                                         "GetIECertSubject 1\n"
                                         "QueryPfxInfo " +
                                         test::Quote(fx.dir()) +
                                         " modern.pfx secret 0 0\n"
                                         "GetCertSubject\n"
                                         "ImportPfxToIE " +
                                         test::Quote(fx.dir()) + " modern.pfx wrong 0 0\n");
  // Both doors must give the same answers. Each pass gets its own data root, or the second would
  // start with the certificate and container of the first.
  for (const char* door : {"automation", "exports"}) {
    test::TempDir home;
    test::ScopedEnv env("FWCAPI_HOME", home.str().c_str());
    std::string out;
    ASSERT_EQ(Fwcapi(std::string("run --door=") + door + " " + script, &out), 0);
    EXPECT_NE(out.find(R"({"method":"ImportPfxToIE","result":0,"errorCode":0,"capiErrorCode":0,)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"({"method":"GetImportedPfxFileName","result":"modern.pfx",)"),
              std::string::npos);
    EXPECT_NE(out.find(R"({"method":"GetIECertCount","result":1,)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"method":"GetIECertSubject","result":"C=TW, O=Bank, CN=Wang Da",)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"({"method":"GetCertSubject","result":"C=TW, O=Bank, CN=Wang Da",)"),
              std::string::npos);
    // The script's last call repeats the import with a wrong password. 86 is the Windows code for
    // an invalid password; matching it in one string with 5208 ties both to the same result.
    EXPECT_NE(out.find(R"({"method":"ImportPfxToIE","result":5208,"errorCode":5208,)"
                       R"("capiErrorCode":86,)"),
              std::string::npos)
        << out;

    // The import kept its one container; the query left none.
    std::string keys;
    // A new process reads the list, so the container outlived the run that made it. The failed
    // import at the end of the script added none either.
    ASSERT_EQ(Fwcapi("keys list", &keys), 0);
    EXPECT_EQ(Lines(keys), 1u) << keys;
    EXPECT_NE(keys.find(R"("provider":"Microsoft Enhanced Cryptographic Provider v1.0")"),
              std::string::npos);
    EXPECT_NE(keys.find(R"("keySpec":1,"bits":2048,"exportable":false)"), std::string::npos);
  }
}

TEST_F(PfxCliTest, AMissingPasswordIsTypedIntoTheFileDialog) {
  PfxFixtures& fx = PfxFixtures::Get();
  fx.Modern();
  const std::string answers = (root() / "answers.txt").string();
  // Dialog blocks are used up in order: the first types the password and confirms, the second
  // cancels. The temporary stream is destroyed at the semicolon, which closes the file before
  // fwcapi reads it.
  std::ofstream(answers) << "dialog pfx-file\ntype 303 secret\nok\n"
                         << "dialog pfx-file\ncancel\n";
  const std::string script = WriteScript("ImportPfxToIE " + test::Quote(fx.dir()) +
                                         " modern.pfx '' 0 0\n"
                                         "GetImportedPfxFileName\n"
                                         "QueryPfxInfo " +
                                         test::Quote(fx.dir()) + " modern.pfx '' 0 0\n");
  test::ScopedEnv dialogs("FWCAPI_DIALOGS", ("script:" + answers).c_str());
  std::string out;
  ASSERT_EQ(Fwcapi("run " + script, &out), 0);
  EXPECT_NE(out.find(R"({"method":"ImportPfxToIE","result":0,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"method":"GetImportedPfxFileName","result":"modern.pfx",)"),
            std::string::npos)
      << out;
  // The cancelled dialog has its own code, 5070, distinct from the 5208 of a wrong password.
  EXPECT_NE(out.find(R"({"method":"QueryPfxInfo","result":5070,)"), std::string::npos) << out;
}

TEST_F(PfxCliTest, AdminCommandsImportExportAndDelete) {
  PfxFixtures& fx = PfxFixtures::Get();
  std::string out;
  ASSERT_EQ(
      Fwcapi("pfx import " + test::Quote(fx.Legacy()) + " --password secret --exportable", &out),
      0);
  ASSERT_EQ(Lines(out), 1u) << out;  // the authorities have no key
  const size_t at = out.find("\"thumbprint\":\"");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 14 characters long with its quotes and colon, so at + 14 is the first
  // digit of the value; 40 hex digits make a SHA-1 hash. For the container the prefix is 13
  // characters and the name 38.
  const std::string thumbprint = out.substr(at + 14, 40);
  const std::string container = out.substr(out.find("\"container\":\"") + 13, 38);

  const std::string file = (root() / "out.pfx").string();
  ASSERT_EQ(Fwcapi("pfx export " + thumbprint + " " + test::Quote(file) + " --password pw2", &out),
            0);
  std::string subject;
  // openssl opens the result, so the file is readable outside fwcapi and under the new password,
  // not the one it was imported with. x509 reads the first certificate of the dump, which must
  // therefore be the holder's and not an authority's.
  ASSERT_EQ(test::RunCommand("openssl pkcs12 -in " + test::Quote(file) +
                                 " -passin pass:pw2 -nodes 2>/dev/null | openssl x509 -noout "
                                 "-subject",
                             &subject),
            0);
  EXPECT_EQ(subject, "subject=C = TW, O = Bank, CN = Wang Da\n");

  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_NE(out.find(container), std::string::npos);
  EXPECT_NE(out.find(R"("exportable":true)"), std::string::npos);
  ASSERT_EQ(Fwcapi("keys delete " + test::Quote(container), &out), 0);
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_EQ(out, "");
  // The container is already gone, so repeating the same command fails.
  EXPECT_EQ(Fwcapi("keys delete " + test::Quote(container), &out), 1);
  // Without its key the certificate cannot leave with it.
  EXPECT_EQ(Fwcapi("pfx export " + thumbprint + " " + test::Quote(file) + " --password pw2", &out),
            1);
  // A missing file argument gives 2, apart from the 1 of a command that was understood but failed.
  EXPECT_EQ(Fwcapi("pfx import", &out), 2);
}

TEST_F(PfxCliTest, ReimportsLeaveNoOrphanContainerEvenWhenTheyRace) {
  PfxFixtures& fx = PfxFixtures::Get();
  fx.Modern();
  const std::string script =
      WriteScript("ImportPfxToIE " + test::Quote(fx.dir()) + " modern.pfx secret 0 0\n");
  const std::string run = test::BinPath("fwcapi") + " run " + test::Quote(script);
  std::string out;
  // Status 0 shows that both runs ended normally, not that their calls worked: "run" also returns
  // 0 for the script in the first test, whose last import fails. The listings below judge the
  // imports.
  ASSERT_EQ(test::RunCommand(run + " && " + run, &out), 0);
  // Twenty at once: each replaces the one before.
  std::string parallel;
  // The runs go to the background of one shell, and "wait" without operands returns 0 once all
  // have ended, whatever their own status. The outcome is read from what remains: one certificate
  // and one container, with orphan false because the certificate still names it.
  for (int i = 0; i < 20; ++i) parallel += run + " >/dev/null 2>&1 & ";
  ASSERT_EQ(test::RunCommand(parallel + "wait", &out), 0);
  ASSERT_EQ(Fwcapi("store list MY", &out), 0);
  EXPECT_EQ(Lines(out), 1u) << out;
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_EQ(Lines(out), 1u) << out;
  EXPECT_NE(out.find(R"("orphan":false)"), std::string::npos) << out;
}

TEST_F(PfxCliTest, OrphanContainersAreMarkedAndPrunedOnlyAfterConfirmation) {
  PfxFixtures& fx = PfxFixtures::Get();
  fx.Modern();
  std::string out;
  ASSERT_EQ(Fwcapi("run " + WriteScript("ImportPfxToIE " + test::Quote(fx.dir()) +
                                        " modern.pfx secret 0 0\n"),
                   &out),
            0);
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  const std::string container = out.substr(out.find("\"container\":\"") + 13, 38);
  EXPECT_NE(out.find(R"("orphan":false)"), std::string::npos) << out;
  // Removing the certificate leaves its container, which nothing names now.
  ASSERT_EQ(Fwcapi("store list MY", &out), 0);
  // The thumbprint is taken as the 40 characters from offset 2 of the listing's line, so this
  // depends on that layout. The argument is built before the call writes to out.
  ASSERT_EQ(Fwcapi("store delete MY " + out.substr(2, 40), &out), 0);
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_NE(out.find(R"("orphan":true)"), std::string::npos) << out;

  // Built without Fwcapi because the confirmation is read from standard input, which has to be
  // piped or redirected after the command.
  const std::string prune = test::BinPath("fwcapi") + " keys prune 2>/dev/null";
  // A plain no and an end of input both count as refusal: status 1, and the container is still
  // listed below.
  EXPECT_EQ(test::RunCommand("echo n | " + prune, &out), 1);
  EXPECT_EQ(test::RunCommand(prune + " </dev/null", &out), 1);
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_EQ(Lines(out), 1u);

  // A pending request's record names its container: it is no orphan.
  const std::string record = "'Software\\KOVA\\FenwickATL\\" + container + "'";
  // While this record exists, even "prune --yes" removes nothing and prints nothing. Deleting it
  // makes the same container an orphan again, which gives the confirmed prune below something to
  // remove.
  ASSERT_EQ(Fwcapi("reg set HKCU " + record + " KeySpec --dword 1", &out), 0);
  ASSERT_EQ(Fwcapi("keys prune --yes", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(Fwcapi("reg delete HKCU " + record, &out), 0);

  EXPECT_EQ(test::RunCommand("echo y | " + prune, &out), 0);
  EXPECT_EQ(out, container + "\n");
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_EQ(out, "");

  // Symmetric encryption makes the user's default container for its session
  // keys: in use, so no orphan, and never pruned.
  ASSERT_EQ(Fwcapi("call SymEncrypt abc 0123456789ABCDEFFEDCBA987654321089ABCDEF01234567 0 0",
                   &out),
            0);
  ASSERT_EQ(Fwcapi("keys list", &out), 0);
  EXPECT_EQ(Lines(out), 1u) << out;
  EXPECT_NE(out.find(R"("keys":[],"orphan":false)"), std::string::npos) << out;
  ASSERT_EQ(Fwcapi("keys prune --yes", &out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace fw
