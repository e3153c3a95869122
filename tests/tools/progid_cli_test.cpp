#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace fw {
namespace {

// The progid door end to end: the built fwcapi registers the built library
// in a fresh data root and creates the control through its registration.
class ProgIdCliTest : public test::DataRootTest {
 protected:
  // Runs fwcapi with standard error folded into `out`.
  int Fwcapi(const std::string& args, std::string* out) {
    // The redirection needs a shell, so callers put single quotes around arguments that hold
    // backslashes or braces.
    return test::RunCommand(test::BinPath("fwcapi") + " " + args + " 2>&1", out);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

// Compared with the whole output, final newline included. As standard error is folded in, a stray
// warning would also fail the comparison.
constexpr const char* kVersionLine =
    "{\"method\":\"GetVersion\",\"result\":\"4.2.2.69\",\"errorCode\":0,\"capiErrorCode\":0,"
    "\"errorMsg\":\"成功(0)\"}\n";

TEST_F(ProgIdCliTest, RegisterThenCallThenUnregister) {
  std::string out;
  ASSERT_EQ(Fwcapi("call --door=progid GetVersion", &out), 2);
  EXPECT_TRUE(Has(out, "\"FenwickATLv2.FWCapi2\" is not registered")) << out;
  EXPECT_TRUE(Has(out, "fwcapi register")) << out;

  ASSERT_EQ(Fwcapi("register", &out), 0) << out;
  ASSERT_EQ(Fwcapi("call --door=progid GetVersion", &out), 0) << out;
  EXPECT_EQ(out, kVersionLine);

  // One control for the whole script, as one page keeps one object.
  std::string script = (root() / "page.txt").string();
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before fwcapi opens it.
  std::ofstream(script) << "RegWriteHKCUInt 'Software\\Page\\Count' 3\n"
                           "RegReadHKCU 'Software\\Page\\Count'\n"
                           "RegReadHKCU NoBackslash\n"
                           "GetErrorCode\n";
  ASSERT_EQ(Fwcapi("run --door=progid " + script, &out), 0) << out;
  EXPECT_TRUE(Has(out, R"({"method":"RegReadHKCU","result":"3","errorCode":0,)")) << out;
  // 5005 was left by the line before, the read without a backslash. GetErrorCode can report it
  // only because both lines use the same control.
  EXPECT_TRUE(Has(out, R"({"method":"GetErrorCode","result":5005,"errorCode":5005,)")) << out;

  ASSERT_EQ(Fwcapi("unregister", &out), 0) << out;
  ASSERT_EQ(Fwcapi("call --door=progid GetVersion", &out), 2);
  EXPECT_TRUE(Has(out, "is not registered")) << out;
  // The default door still creates the control directly.
  ASSERT_EQ(Fwcapi("call GetVersion", &out), 0);
  EXPECT_EQ(out, kVersionLine);
}

TEST_F(ProgIdCliTest, AStaleRegistrationSaysHowToRepairIt) {
  std::string out;
  ASSERT_EQ(Fwcapi("register", &out), 0) << out;
  // Only the server's path is replaced. The class is still found, so the failure comes at loading
  // and the message must name the path, not a missing registration.
  ASSERT_EQ(Fwcapi("reg set HKCR 'CLSID\\{3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44}\\InprocServer32' "
                   "'' --sz /nowhere/libFenwickATLv2.so",
                   &out),
            0);
  ASSERT_EQ(Fwcapi("call --door=progid GetVersion", &out), 2);
  EXPECT_TRUE(Has(out, "cannot load the control's server /nowhere/libFenwickATLv2.so")) << out;
  EXPECT_TRUE(Has(out, "fwcapi register")) << out;
}

TEST_F(ProgIdCliTest, AnOriginRestrictsTheControlToTheAllowList) {
  std::string out;
  ASSERT_EQ(Fwcapi("register", &out), 0) << out;
  // The trailing space lets each call append its method name.
  const std::string call = "call --door=progid --origin=https://trade.example.com/login ";
  ASSERT_EQ(Fwcapi(call + "GetPortEx", &out), 0) << out;
  EXPECT_TRUE(Has(out, R"({"method":"GetPortEx","result":5906,"errorCode":5906,)")) << out;
  ASSERT_EQ(Fwcapi(call + "GetVersion", &out), 0) << out;
  EXPECT_EQ(out, kVersionLine);

  // The entry has no path while the page's address ends in /login, so the match cannot be on the
  // whole address.
  ASSERT_EQ(Fwcapi("reg set HKLM 'Software\\KOVA\\FenwickATLv2\\AllowedOrigins' "
                   "https://trade.example.com --sz ''",
                   &out),
            0);
  ASSERT_EQ(Fwcapi(call + "GetPortEx", &out), 0) << out;
  EXPECT_TRUE(Has(out, R"({"method":"GetPortEx","result":65537,"errorCode":0,)")) << out;
  // The same host on port 8443 is another origin, which the entry does not cover.
  ASSERT_EQ(Fwcapi("call --door=progid --origin=https://trade.example.com:8443/ GetPortEx", &out),
            0);
  EXPECT_TRUE(Has(out, R"("result":5906)")) << out;
  // Without an origin the host is not a page, and nothing is restricted.
  ASSERT_EQ(Fwcapi("call --door=progid GetPortEx", &out), 0);
  EXPECT_TRUE(Has(out, R"("result":65537)")) << out;

  EXPECT_EQ(Fwcapi("call --door=progid --origin=file:///c:/page.html GetPortEx", &out), 2);
  EXPECT_EQ(Fwcapi("call --door=exports --origin=https://trade.example.com GetPortEx", &out), 2);
  // `out` holds the text of the last command only, here the one with --door=exports.
  EXPECT_TRUE(Has(out, "takes no option")) << out;
}

// The control answers a call and its error pair in one call when it can;
// read through IDispatch after the call, as from a control without that, the
// answers are the same, for a page off the allow-list too.
TEST_F(ProgIdCliTest, OneCallAndTheReadersThroughIDispatchAnswerAlike) {
  std::string out;
  ASSERT_EQ(Fwcapi("register", &out), 0) << out;
  std::string script = (root() / "page.txt").string();
  std::ofstream(script) << "GetVersion\n"
                           "Hash 'BUY 2330 TSMC 1000' 3\n"
                           "Hash '' 3\n"
                           "GetPortEx\n"
                           "RegReadHKCU 'Software\\Nowhere\\Value'\n"
                           "GetIECertSubject 9999\n"
                           "SignPkcs7Batch 'BUY 2330' 32768\n"
                           "GetBatchErrorIndex\n"
                           "SetDefaultPfxFileName a.pfx\n"
                           "GetErrorMsg\n";
  for (const char* origin : {"", "--origin=https://evil.example "}) {
    SCOPED_TRACE(origin);
    std::string oneCall, readers;
    ASSERT_EQ(Fwcapi(std::string("run --door=progid ") + origin + script, &oneCall), 0) << oneCall;
    ASSERT_EQ(
        Fwcapi(std::string("run --door=progid ") + origin + "--dispatch-only " + script, &readers),
        0)
        << readers;
    EXPECT_EQ(oneCall, readers);
    EXPECT_EQ(std::count(oneCall.begin(), oneCall.end(), '\n'), 10);
    EXPECT_TRUE(Has(oneCall, R"({"method":"GetPortEx","result":65537,"errorCode":5005,)") ||
                Has(oneCall, R"({"method":"GetPortEx","result":5906,"errorCode":5906,)"))
        << oneCall;
    EXPECT_TRUE(Has(oneCall, R"({"method":"SignPkcs7Batch","result":[],"errorCode":)")) << oneCall;
  }
}

}  // namespace
}  // namespace fw
