/*
 * Runs the built fwcapi program as a child process and checks its exit status and printed text.
 * The fixture's data root reaches each run through the environment, so registry values and
 * certificates written by one command are there for the next, and many tests depend on that order.
 * Exit status 2 stands for a usage mistake and 1 for an administrative command that failed, while
 * an error of an engine method is reported inside the JSON with status 0.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fw {
namespace {

class FwcapiCliTest : public test::DataRootTest {
 protected:
  // `env` is put in front of the program as a shell assignment, so it holds for this one command.
  // Standard error is dropped so that `out` can be compared with exact JSON.
  int Fwcapi(const std::string& args, std::string* out, const char* env = "") {
    return test::RunCommand(
        std::string(env) + " " + test::BinPath("fwcapi") + " " + args + " 2>/dev/null", out);
  }
  // The file name is fixed, so a second script in the same test replaces the first.
  std::string WriteScript(const std::string& text) {
    std::string path = (root() / "script.txt").string();
    std::ofstream(path) << text;
    return path;
  }
};

// Order matters: the values are written before they are read, and the error queries report on the
// lines above them. The arguments mix single quotes, double quotes and none, so the script also
// exercises the splitting of lines.
constexpr const char* kScript = R"(# state carries from line to line
GetVersion
RegWriteHKCUInt 'Software\Test\Count' 0x7
RegReadHKCU Software\Test\Count
RegWriteHKCUStr "Software\Test\Name" "two words"
RegReadHKCU "Software\Test\Name"   # a comment
RegReadHKCU Count
GetErrorMsg
GetPortEx
GetErrorCode
PresetPasswdLengthRange 8 -4
SetDefaultPfxFileName ""
SelectSigner "" 0 0
GetCapiErrorMsg
RegReadHKLM Software\Missing\Value
GetSignerPfxFileName
SignPkcs7Batch 'BUY 2330 x1000' 0
GetBatchErrorIndex
)";

TEST_F(FwcapiCliTest, AutomationAndExportDoorsGiveIdenticalJson) {
  std::string script = WriteScript(kScript);
  std::string viaAutomation, viaExports;
  ASSERT_EQ(Fwcapi("run " + script, &viaAutomation), 0);
  // A fresh data root, so that the second run sees the same registry.
  test::TempDir other;
  // Hides the fixture's FWCAPI_HOME until the test ends. It is declared after `other`, so the
  // variable is restored before that folder is removed.
  test::ScopedEnv home("FWCAPI_HOME", other.str().c_str());
  ASSERT_EQ(Fwcapi("run --door=exports " + script, &viaExports), 0);
  // Equality covers every line of the script; the searches below pin a few known results, so two
  // doors that are wrong in the same way still fail.
  EXPECT_EQ(viaAutomation, viaExports);
  // The number was written as 0x7 and is read back as the text "7". The comma after the error code
  // keeps a longer code from matching.
  EXPECT_NE(viaAutomation.find(R"({"method":"RegReadHKCU","result":"7","errorCode":0,)"),
            std::string::npos);
  EXPECT_NE(viaAutomation.find(R"("result":"two words")"), std::string::npos);
  EXPECT_NE(viaAutomation.find(R"({"method":"GetPortEx","result":65537,"errorCode":5005,)"),
            std::string::npos);
  EXPECT_NE(viaAutomation.find(R"({"method":"RegReadHKLM","result":"","errorCode":5906,)"),
            std::string::npos);
  // The batch's list export too: no signer, no messages.
  EXPECT_NE(viaAutomation.find(R"({"method":"SignPkcs7Batch","result":[],"errorCode":5067,)"),
            std::string::npos);
}

TEST_F(FwcapiCliTest, CallPrintsOneJsonLine) {
  std::string out;
  ASSERT_EQ(Fwcapi("call GetVersion", &out), 0);
  // The whole output is compared, so an extra line or a missing final newline fails too.
  EXPECT_EQ(out,
            "{\"method\":\"GetVersion\",\"result\":\"4.2.2.69\",\"errorCode\":0,"
            "\"capiErrorCode\":0,\"errorMsg\":\"成功(0)\"}\n");
  // The export without a method twin exists only behind the exports door.
  ASSERT_EQ(Fwcapi("call --door=exports SelectSignerINS", &out), 0);
  EXPECT_NE(out.find("\"result\":5004,\"errorCode\":5004"), std::string::npos);
  // Without --door the call goes through automation, where this name is as unknown as a misspelt
  // one.
  EXPECT_EQ(Fwcapi("call SelectSignerINS", &out), 2);
}

TEST_F(FwcapiCliTest, UsageErrorsExitWithTwo) {
  // One mistake each: no method, an unknown method, a missing argument, a word for an integer, an
  // unknown door, an unknown command and an unknown root key.
  const char* cases[] = {"call",
                         "call NoSuchMethod",
                         "call RegReadHKCU",
                         "call PresetPasswdLengthRange x 1",
                         "call --door=nowhere GetVersion",
                         "nosuchcommand",
                         "reg get HKXX Software"};
  for (const char* c : cases) {
    std::string out;
    EXPECT_EQ(Fwcapi(c, &out), 2) << c;
  }
  std::string out;
  EXPECT_EQ(Fwcapi("run " + WriteScript("GetVersion\nBogus 1\n"), &out), 2);
  EXPECT_NE(out.find("GetVersion"), std::string::npos);  // lines before the error ran
}

// Stderr as well, where the tool writes its complaints.
int FwcapiAll(const std::string& args, std::string* out) {
  // Not a member of the fixture, yet it works on the same data root, because the program inherits
  // the variables the fixture has set.
  return test::RunCommand(test::BinPath("fwcapi") + " " + args + " 2>&1", out);
}

TEST_F(FwcapiCliTest, HelpTeachesEachMethodFromTheListOfOperations) {
  std::string out;
  for (const char* form : {"--help", "-h", "help"}) {
    ASSERT_EQ(FwcapiAll(form, &out), 0) << form;
    EXPECT_NE(out.find("fwcapi help COMMAND | METHOD"), std::string::npos) << form;
  }
  // Letter case does not matter; the flags, the errors with their texts and
  // an example are all there.
  ASSERT_EQ(FwcapiAll("help signpkcs7", &out), 0);
  // rfind with position 0 can match only at the start, so the signature must be the first line of
  // the help.
  EXPECT_EQ(out.rfind("str SignPkcs7(str strContent, int dwFlags)\n", 0), 0u) << out;
  EXPECT_NE(out.find("0x8000"), std::string::npos);
  EXPECT_NE(out.find("5067  執行簽章時, 尚未選擇簽章憑證(5067)"), std::string::npos);
  EXPECT_NE(out.find("Example:\n  fwcapi call SignPkcs7 "), std::string::npos);
  ASSERT_EQ(FwcapiAll("help store", &out), 0);
  EXPECT_NE(out.find("fwcapi store list STORE"), std::string::npos);
  // A password on the command line is visible to every user: the help says so.
  ASSERT_EQ(FwcapiAll("help pfx", &out), 0);
  EXPECT_NE(out.find("--password TEXT (beware: a command line is visible to every user"),
            std::string::npos)
      << out;
  ASSERT_EQ(FwcapiAll("help methods", &out), 0);
  // The line breaks on both sides demand a line holding just this name, not a longer name that
  // contains it.
  EXPECT_NE(out.find("\nExportMobileFromIE\n"), std::string::npos);
  EXPECT_EQ(FwcapiAll("help NoSuchThing", &out), 2);
  EXPECT_NE(out.find("neither a subcommand nor a method"), std::string::npos);
}

TEST_F(FwcapiCliTest, ArgumentMistakesSayWhatIsWrong) {
  // 0x1FFFFFFFF needs 33 bits and 99999999999 is above 4294967295, so neither fits a 32-bit
  // argument; both notations are tried because each must be refused rather than cut short. The
  // last case asks the same of the exports door.
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"call Hash abc",
       "Hash takes 2 arguments: str Hash(str strPlainText, int dwFlags) "
       "(fwcapi help Hash)"},
      {"call Hash abc 0x1FFFFFFFF", "0x1FFFFFFFF is out of range"},
      {"call Hash abc 99999999999", "99999999999 is out of range"},
      {"call Hash abc twelve", "\"twelve\" is not an integer"},
      {"call --door=exports Hash abc 0x1FFFFFFFF",
       "argument 2 of Hash 0x1FFFFFFFF is out of range"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(FwcapiAll(c.args, &out), 2) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
  }
}

TEST_F(FwcapiCliTest, AdminFailuresAreExplainedInWords) {
  // A PFX with a password, made by OpenSSL, and its password in a file.
  const std::string dir = root().string();
  std::string out;
  // The steps are chained with &&, so any failing step fails the setup here and not in a later
  // check. The certificate is self-signed and its name, Words, is looked for at the end of the
  // test.
  ASSERT_EQ(test::RunCommand(
                "cd " + dir +
                    " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                    "-subj /CN=Words -days 30 2>/dev/null && openssl pkcs12 -export -in c.pem "
                    "-inkey k.pem -out p.pfx -passout pass:right 2>/dev/null && echo right > "
                    "right.txt && echo wrong > wrong.txt && echo not a certificate > plain.txt",
                &out),
            0);
  // Imported without --exportable on purpose: the export case below relies on this key being
  // refused.
  ASSERT_EQ(FwcapiAll("pfx import " + dir + "/p.pfx --password-file " + dir + "/right.txt", &out),
            0)
      << out;
  // 14 is the length of the searched text "thumbprint":" with its quotes and colon, and 40 is the
  // number of hex digits in a 20-byte thumbprint. It is copied now because `out` is reused by
  // every case.
  const std::string thumb = out.substr(out.find("\"thumbprint\":\"") + 14, 40);
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> says;
  } cases[] = {
      {"pfx import " + dir + "/p.pfx",
       1,
       {"error 5208: PKCS12 密碼錯誤(5208)", "platform 0x00000056",
        "hint: the file is protected by a password"}},
      {"pfx import " + dir + "/p.pfx --password-file " + dir + "/wrong.txt",
       1,
       {"error 5208", "hint: the password is wrong"}},
      {"store add MY " + dir + "/plain.txt",
       1,
       {"platform 0x8009310B", "hint: the file is not a certificate in DER or PEM form"}},
      {"pfx export " + thumb + " " + dir + "/out.pfx --password-file " + dir + "/right.txt",
       1,
       {"platform 0x8009000B", "--exportable"}},
      {"store list MYY", 2, {"unknown store \"MYY\""}},
  };
  for (const auto& c : cases) {
    // Only the unknown store name is a usage mistake with status 2; the other cases are
    // well-formed commands that fail in their work, with status 1.
    EXPECT_EQ(FwcapiAll(c.args, &out), c.status) << c.args;
    for (const auto& said : c.says)
      EXPECT_NE(out.find(said), std::string::npos) << c.args << "\n" << out;
    // Never a bare number: every line about a code says what it means.
    EXPECT_EQ(out.find("(error 0x"), std::string::npos) << out;
  }
  // Store names are not case-sensitive, as on the platform.
  EXPECT_EQ(FwcapiAll("store list my", &out), 0);
  // The certificate imported at the start is still listed after all the failed commands.
  EXPECT_NE(out.find("CN=Words"), std::string::npos);
}

TEST_F(FwcapiCliTest, RegCommandReadsWhatTheEngineWrote) {
  std::string out;
  // The engine takes one path whose last part is the value name, so this writes value B of key
  // Software\A. The reg command takes key and name apart. -1 is stored as 32 bits and shown
  // unsigned, as 4294967295.
  ASSERT_EQ(Fwcapi("call RegWriteHKCUInt 'Software\\A\\B' -1", &out), 0);
  ASSERT_EQ(Fwcapi("reg get HKCU 'Software\\A' B", &out), 0);
  EXPECT_EQ(out, "{\"name\":\"B\",\"type\":\"REG_DWORD\",\"value\":4294967295}\n");
  // Written under the long root name and read back below under HKLM, so both must lead to the same
  // key.
  ASSERT_EQ(Fwcapi("reg set HKEY_LOCAL_MACHINE 'Software\\M' Name --sz 值", &out), 0);
  ASSERT_EQ(Fwcapi("call RegReadHKLM 'Software\\M\\Name'", &out), 0);
  EXPECT_NE(out.find("\"result\":\"值\""), std::string::npos);
  // With no value name given the key itself goes, so the following reg get ends with status 1.
  ASSERT_EQ(Fwcapi("reg delete HKLM 'Software\\M'", &out), 0);
  EXPECT_EQ(Fwcapi("reg get HKLM 'Software\\M'", &out), 1);
  // A DWORD is given in any of its forms.
  for (const char* v : {"4294967295", "0xffffffff", "-1"}) {
    ASSERT_EQ(Fwcapi(std::string("reg set HKCU 'Software\\A' D --dword ") + v, &out), 0) << v;
    ASSERT_EQ(Fwcapi("reg get HKCU 'Software\\A' D", &out), 0);
    EXPECT_EQ(out, "{\"name\":\"D\",\"type\":\"REG_DWORD\",\"value\":4294967295}\n") << v;
  }
  // 4294967296 is 2 to the 32nd, one more than a DWORD holds, and must be refused, not wrapped to
  // 0.
  EXPECT_EQ(Fwcapi("reg set HKCU 'Software\\A' D --dword 4294967296", &out), 2);
}

TEST_F(FwcapiCliTest, BackslashesInsideDoubleQuotesAreOrdinaryCharacters) {
  std::string out;
  // In the file the value reads "C:\certs\", so its last backslash stands right before the closing
  // quote. Taken as an escape, it would swallow the quote and the line would not end properly.
  const std::string script = WriteScript(
      "RegWriteHKCUStr \"Software\\T\\V\" \"C:\\certs\\\"\n"
      "RegReadHKCU \"Software\\T\\V\"\n");
  ASSERT_EQ(Fwcapi("run " + script, &out), 0) << out;
  // This is a raw string: the doubled backslashes are the JSON escapes of the single ones in the
  // value.
  EXPECT_NE(out.find(R"("result":"C:\\certs\\")"), std::string::npos) << out;
}

TEST_F(FwcapiCliTest, HashOperationsThroughBothDoors) {
  std::string file = (root() / "a.txt").string();
  // Written without a newline, so the file is the single byte 41.
  std::ofstream(file) << "A";
  struct Case {
    std::string args;
    const char* digest;
  };
  // The first two cases differ only in 0x10, which makes the text be hashed as single bytes
  // instead of UTF-16LE, hence the two MD5 values for one letter.
  const Case cases[] = {
      {"Hash A 1", "8214D1003F68A7D9B0356C0CBD7EEE1A"},     // MD5 of 41 00 (UTF-16LE "A")
      {"Hash A 0x11", "7FC56270E7A70FA81A5935B72EACBE29"},  // MD5 of the byte 41
      {"HashFile " + file + " 3",
       "559AEAD08264D5795D3909718CDD05ABD49572E84FE55590EEF31A88A08FDFFD"},
  };
  for (const char* door : {"", "--door=exports "}) {
    for (const auto& c : cases) {
      std::string out;
      ASSERT_EQ(Fwcapi(std::string("call ") + door + c.args, &out), 0);
      // The closing quote after the digest means that a longer result cannot pass.
      EXPECT_NE(out.find(std::string("\"result\":\"") + c.digest + "\",\"errorCode\":0"),
                std::string::npos)
          << door << c.args << ": " << out;
    }
  }
}

TEST_F(FwcapiCliTest, HashFileAsksTheDialogHostForAFileWhenGivenNoName) {
  std::string file = (root() / "chosen.txt").string();
  std::ofstream(file) << "A";
  struct Case {
    std::string answers;
    const char* want;
  };
  // The chosen file holds the byte 41, so its digest equals that of "Hash A 0x11" in the test
  // above, although the flag here is 1: a file is hashed as the bytes it has. Cancelling gives an
  // empty result and 5070.
  const Case cases[] = {
      {"dialog open\nchoose " + file + "\n",
       R"("result":"7FC56270E7A70FA81A5935B72EACBE29","errorCode":0)"},
      {"dialog open\ncancel-browser\n", R"("result":"","errorCode":5070)"},
  };
  for (const auto& c : cases) {
    std::string answers = (root() / "answers.txt").string();
    std::ofstream(answers) << c.answers;
    std::string out;
    // The status is 0 for the cancelled dialog as well, since the method was called and its error
    // is in the JSON.
    ASSERT_EQ(Fwcapi("call HashFile '' 1", &out, ("FWCAPI_DIALOGS=script:" + answers).c_str()), 0);
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
  }
  std::string out;
  // With no dialog host at all the error is 5002, distinct from the 5070 of a user who cancels.
  ASSERT_EQ(Fwcapi("call HashFile '' 1", &out, "FWCAPI_DIALOGS=none"), 0);
  EXPECT_NE(out.find(R"("errorCode":5002)"), std::string::npos) << out;
}

}  // namespace
}  // namespace fw
