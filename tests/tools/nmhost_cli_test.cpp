#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fw {
namespace {

// The built fwcapi-nmhost as a browser starts it: frames on standard input,
// frames back on standard output, the control created through its
// registration in a fresh data root.
class NmhostCliTest : public test::DataRootTest {
 protected:
  // The length is four bytes in the machine's own order and counts bytes, not characters: {"a":1}
  // is sent as 7 and then its 7 bytes.
  static std::string Frame(const std::string& json) {
    const auto n = static_cast<uint32_t>(json.size());
    std::string s(4, '\0');
    std::memcpy(s.data(), &n, 4);
    return s + json;
  }

  // Host sends the requests and splits standard output back into messages;
  // anything that is not a whole frame fails the test.
  std::vector<std::string> Host(const std::vector<std::string>& requests,
                                const std::string& env = "") {
    const std::string in = (root() / "in.bin").string();
    std::ofstream f(in, std::ios::binary);
    for (const auto& r : requests) f << Frame(r);
    // Closing flushes the requests to disk; the host would otherwise read a short or empty file.
    f.close();
    std::string out;
    // EXPECT and not ASSERT, as the ASSERT macros return without a value and cannot stand in a
    // function that returns a vector.
    EXPECT_EQ(test::RunCommand(
                  env + " " + test::BinPath("fwcapi-nmhost") + " < " + in + " 2>/dev/null", &out),
              0);
    std::vector<std::string> messages;
    size_t pos = 0;
    // With 20 bytes holding two bodies of 6, pos goes 0, 10, 20. Fewer than four bytes left over
    // end the loop and are caught by the check on pos below, as is a length that reaches past the
    // end.
    while (pos + 4 <= out.size()) {
      uint32_t n = 0;
      std::memcpy(&n, out.data() + pos, 4);
      EXPECT_LE(pos + 4 + n, out.size()) << "a broken frame on standard output";
      messages.push_back(out.substr(pos + 4, n));
      pos += 4 + n;
    }
    EXPECT_EQ(pos, out.size()) << "stray bytes on standard output";
    return messages;
  }

  // HOME is moved into the test's root so that a per-user install writes there and not into the
  // real home folder. A failed ASSERT leaves only this helper; the calling test goes on.
  void Fwcapi(const std::string& args) {
    std::string out;
    const std::string home = "HOME=" + (root() / "home").string() + " ";
    ASSERT_EQ(test::RunCommand(home + test::BinPath("fwcapi") + " " + args + " 2>&1", &out), 0)
        << out;
  }
};

TEST_F(NmhostCliTest, WithoutARegistrationTheOpenSaysHowToRegister) {
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz '')");
  auto replies = Host({R"({"type":"open","origin":"https://trade.example.com"})"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("is not registered"), std::string::npos) << replies[0];
  EXPECT_NE(replies[0].find("fwcapi register"), std::string::npos) << replies[0];
}

TEST_F(NmhostCliTest, TheAllowListDecidesAndDialogsStayOffTheChannel) {
  Fwcapi("register");
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz '')");
  const std::string file = (root() / "order.txt").string();
  std::ofstream(file) << "abc";
  const std::string answers = (root() / "answers.txt").string();
  std::ofstream(answers)
      << "dialog open\nchoose " << file
      << "\ndialog 202\nexpect-text 399 提出要求的網站：https://trade.example.com"
         "\ncancel\n";

  // The dialogs run inside the host; nothing of theirs may reach the channel.
  const std::string env = "FWCAPI_DIALOGS=script:" + answers;
  auto allowed = Host(
      {R"({"type":"open","origin":"https://trade.example.com"})",
       R"({"id":1,"method":"HashFile","args":["",1]})", R"({"id":2,"method":"GetIECertCount"})",
       R"({"id":3,"method":"QueryPfxInfo","args":["","","",0,0]})"},
      env);
  ASSERT_EQ(allowed.size(), 4u);
  EXPECT_EQ(allowed[0], R"({"type":"open","ok":true,"origin":"https://trade.example.com"})");
  EXPECT_EQ(allowed[1], R"({"id":1,"result":"900150983CD24FB0D6963F7D28E17F72","errorCode":0,)"
                        R"x("capiErrorCode":0,"errorMsg":"成功(0)"})x");
  EXPECT_EQ(allowed[2].rfind(R"({"id":2,"result":0,"errorCode":0,)", 0), 0u) << allowed[2];
  // The PFX dialog named the page's site (else the answer would not fit:
  // 5002); the user cancelled it.
  EXPECT_EQ(allowed[3].rfind(R"({"id":3,"result":5070,)", 0), 0u) << allowed[3];

  // Another origin is refused when the control would be opened: nothing is
  // created for it, the later requests are not read, and the host ends.
  auto other =
      Host({R"({"type":"open","origin":"https://evil.example"})",
            R"({"id":1,"method":"GetVersion"})", R"({"id":2,"method":"HashFile","args":["",1]})"},
           env);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].find(R"("errorCode":5906)"), std::string::npos) << other[0];
  EXPECT_NE(other[0].find("not on the machine's allow-list"), std::string::npos) << other[0];
}

// Each reply carries the call's result with the error pair it left (and, after
// a list, the index of the text that failed), as the readers would give them
// right after the call.
TEST_F(NmhostCliTest, EachReplyCarriesTheResultWithTheErrorPairItLeft) {
  Fwcapi("register");
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz '')");
  auto replies = Host({R"({"type":"open","origin":"https://trade.example.com"})",
                       R"({"id":1,"method":"Hash","args":["",3]})",
                       R"({"id":2,"method":"GetPortEx"})", R"({"id":3,"method":"GetErrorCode"})",
                       R"({"id":4,"method":"SignPkcs7Batch","args":[["a","","c"],32768]})",
                       R"({"id":5,"method":"SignPkcs7Batch","args":[["a"],32768]})",
                       R"({"id":6,"method":"Hash","args":["abc",17]})"});
  ASSERT_EQ(replies.size(), 7u);
  const std::string badParameter =
      R"x("errorCode":5005,"capiErrorCode":0,"errorMsg":"錯誤的參數(5005)"})x";
  EXPECT_EQ(replies[1], R"({"id":1,"result":"",)" + badParameter);
  EXPECT_EQ(replies[2], R"({"id":2,"result":65537,)" + badParameter);
  EXPECT_EQ(replies[3], R"({"id":3,"result":5005,)" + badParameter);
  EXPECT_EQ(replies[4], R"({"id":4,"result":[],"batchErrorIndex":1,)" + badParameter);
  EXPECT_EQ(replies[5].rfind(R"({"id":5,"result":[],"batchErrorIndex":-1,"errorCode":5067,)", 0),
            0u)
      << replies[5];
  EXPECT_EQ(replies[6], R"({"id":6,"result":"900150983CD24FB0D6963F7D28E17F72","errorCode":0,)"
                        R"x("capiErrorCode":0,"errorMsg":"成功(0)"})x");
}

// A length is four raw bytes: one that holds a line feed, a carriage return
// or the old end-of-file mark must reach the host untranslated, or every
// later frame is read out of step.
TEST_F(NmhostCliTest, LengthsWhoseBytesLookLikeTextControlsKeepTheFramesInStep) {
  Fwcapi("register");
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz '')");
  // Padded with spaces (JSON allows them) to the exact length.
  auto padded = [](std::string json, size_t size) {
    json.resize(size, ' ');
    return json;
  };
  std::vector<std::string> requests = {
      padded(R"({"type":"open","origin":"https://trade.example.com"})", 0x0D0A)};
  const size_t sizes[] = {0x0A, 0x0D, 0x1A, 0x0A0D, 0x1A0A, 0x0D1A0A, 0x0A1A0D};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    requests.push_back(padded("{\"id\":" + std::to_string(i) + "}", sizes[i]));
  }
  auto replies = Host(requests);
  ASSERT_EQ(replies.size(), requests.size());
  EXPECT_EQ(replies[0].rfind(R"({"type":"open","ok":true)", 0), 0u) << replies[0];
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(replies[i + 1].rfind("{\"id\":" + std::to_string(i) + ",", 0), 0u) << replies[i + 1];
  }
}

TEST_F(NmhostCliTest, HttpOnTheLoopbackOnlyWhenTheMachineAllowsIt) {
  Fwcapi("register");
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' http://localhost:8080 --sz '')");
  const std::string open = R"({"type":"open","origin":"http://localhost:8080"})";
  auto refused = Host({open});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("only https pages"), std::string::npos) << refused[0];

  Fwcapi(R"(reg set HKLM 'Software\KOVA\FenwickATLv2\BrowserHost' AllowHttpLocalhost --dword 1)");
  auto served = Host({open, R"({"id":1,"method":"GetIECertCount"})"});
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0], R"({"type":"open","ok":true,"origin":"http://localhost:8080"})");
  EXPECT_EQ(served[1].rfind(R"({"id":1,"result":0,"errorCode":0,)", 0), 0u) << served[1];
}

TEST_F(NmhostCliTest, AnIdleHostCloses) {
  Fwcapi("register");
  Fwcapi(R"(reg set HKLM 'Software\KOVA\FenwickATLv2\BrowserHost' IdleSeconds --dword 1)");
  Fwcapi(R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://a.example --sz '')");
  const std::string in = (root() / "in.bin").string();
  std::ofstream(in, std::ios::binary) << Frame(R"({"type":"open","origin":"https://a.example"})");
  // The browser keeps the channel open for 4 seconds after the open; the
  // host does not wait that long for a call.
  std::string out;
  EXPECT_EQ(test::RunCommand("(cat " + in + "; sleep 4) | " + test::BinPath("fwcapi-nmhost") +
                                 " 2>&1 >/dev/null",
                             &out),
            0);
  EXPECT_NE(out.find("no call for 1 seconds; closing"), std::string::npos) << out;
}

TEST_F(NmhostCliTest, TheHostAndTheDialogHelperLeaveNoCoreAndNoReadableMemory) {
  // Each program waits on its input while its limits and the owner of its
  // memory file are read: a process that is not dumpable has /proc/<pid>
  // owned by root.
  for (const std::string program : {"fwcapi-nmhost", "fwcapi-dialogs --channel-fd=0"}) {
    std::string out;
    ASSERT_EQ(test::RunCommand("sleep 3 | " + test::BinPath(program) +
                                   " 2>/dev/null & pid=$!; sleep 0.5; "
                                   "grep 'Max core file size' /proc/$pid/limits; "
                                   "stat -c 'owner %u' /proc/$pid/mem; kill $pid",
                               &out),
              0)
        << program;
    EXPECT_NE(out.find("Max core file size        0                    0"), std::string::npos)
        << program << ": " << out;
#if !defined(__SANITIZE_ADDRESS__)  // sanitizer builds stay dumpable (process.h)
    EXPECT_NE(out.find("owner 0"), std::string::npos) << program << ": " << out;
#endif
  }
}

TEST_F(NmhostCliTest, InstallWritesEachBrowsersManifestAndRegistersTheControl) {
  const std::string home = (root() / "home").string();
  const std::string sys = (root() / "sys").string();
  struct Case {
    std::string args;
    std::string file;
    const char* allowed;
  };
  const Case cases[] = {
      {"--user --chromium", home + "/.config/chromium/NativeMessagingHosts",
       R"("allowed_origins": ["chrome-extension://ielofpnmkdcocbneekjoefhlplnagjkf/"])"},
      {"--firefox", home + "/.mozilla/native-messaging-hosts",
       R"("allowed_extensions": ["fwcapi@fenwickatlv2.kova"])"},
      {"--system --chromium --root=" + sys, sys + "/etc/chromium/native-messaging-hosts",
       R"("allowed_origins")"},
      {"--system --firefox --root=" + sys, sys + "/usr/lib/mozilla/native-messaging-hosts",
       R"("allowed_extensions")"},
  };
  for (const auto& c : cases) {
    Fwcapi("install-browser-host " + c.args);
    const std::string file = c.file + "/com.kova.fenwickatlv2.json";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(c.allowed), std::string::npos) << c.args << ": " << text;
    EXPECT_NE(text.find("\"path\": \"" + test::BinPath("fwcapi-nmhost") + "\""), std::string::npos)
        << text;
    Fwcapi("uninstall-browser-host " + c.args);
    EXPECT_FALSE(std::filesystem::exists(file)) << c.args;
  }
  // The first install registered the control, as the host needs it.
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz '')");
  auto replies = Host({R"({"type":"open","origin":"https://trade.example.com"})"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("\"ok\":true"), std::string::npos) << replies[0];
}

}  // namespace
}  // namespace fw
