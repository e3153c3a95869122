/*
 * Runs the built native messaging host as a separate process and checks its replies. The fwcapi
 * program first prepares the data root, because the control's registration, the allow-list and the
 * loopback setting are looked up there; Host then sends a batch of requests and returns the
 * replies in order. Each batch begins with an open message that names the page's origin, and what
 * the later calls may do depends on that origin.
 */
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
  auto replies = Host({R"({"type":"open","origin":"https://trade.example.com"})"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("is not registered"), std::string::npos) << replies[0];
  EXPECT_NE(replies[0].find("fwcapi register"), std::string::npos) << replies[0];
}

TEST_F(NmhostCliTest, TheAllowListDecidesAndDialogsStayOffTheChannel) {
  Fwcapi("register");
  // The origin is the name of the registry value; its data stays empty.
  Fwcapi(
      R"(reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz '')");
  const std::string file = (root() / "order.txt").string();
  std::ofstream(file) << "abc";
  const std::string answers = (root() / "answers.txt").string();
  // The answers are used in order: the file dialog belongs to the HashFile call with an empty
  // name, dialog 202 to QueryPfxInfo. Swapping the requests below would put the script out of
  // step.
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
  // The digest is the MD5 of the bytes abc, so the file chosen in the dialog was the one hashed.
  // The second literal has the delimiter x because its text contains a bracket followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(allowed[1], R"({"id":1,"result":"900150983CD24FB0D6963F7D28E17F72","errorCode":0,)"
                        R"x("capiErrorCode":0,"errorMsg":"成功(0)"})x");
  EXPECT_EQ(allowed[2].rfind(R"({"id":2,"result":0,"errorCode":0,)", 0), 0u) << allowed[2];
  // The PFX dialog named the page's site (else the answer would not fit:
  // 5002); the user cancelled it.
  EXPECT_EQ(allowed[3].rfind(R"({"id":3,"result":5070,)", 0), 0u) << allowed[3];

  // The same answers stand ready, yet a site not on the list gets 5906 and no digest from
  // HashFile. GetVersion is still answered.
  auto other =
      Host({R"({"type":"open","origin":"https://evil.example"})",
            R"({"id":1,"method":"GetVersion"})", R"({"id":2,"method":"HashFile","args":["",1]})"},
           env);
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other[1].rfind(R"({"id":1,"result":"4.2.2.69","errorCode":0,)", 0), 0u) << other[1];
  EXPECT_EQ(other[2].rfind(R"({"id":2,"result":"","errorCode":5906,)", 0), 0u) << other[2];
}

TEST_F(NmhostCliTest, HttpOnTheLoopbackOnlyWhenTheMachineAllowsIt) {
  Fwcapi("register");
  const std::string open = R"({"type":"open","origin":"http://localhost:8080"})";
  auto refused = Host({open});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("only https pages"), std::string::npos) << refused[0];

  // The setting is made between two runs of the host, so the second process starts with it in
  // place.
  Fwcapi(R"(reg set HKLM 'Software\KOVA\FenwickATLv2\BrowserHost' AllowHttpLocalhost --dword 1)");
  auto served = Host({open, R"({"id":1,"method":"GetIECertCount"})"});
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0], R"({"type":"open","ok":true,"origin":"http://localhost:8080"})");
  // Served, but still subject to the allow-list.
  EXPECT_EQ(served[1].rfind(R"({"id":1,"result":5906,)", 0), 0u) << served[1];
}

TEST_F(NmhostCliTest, InstallWritesEachBrowsersManifestAndRegistersTheControl) {
  const std::string home = (root() / "home").string();
  const std::string sys = (root() / "sys").string();
  struct Case {
    std::string args;
    std::string file;
    const char* allowed;
  };
  // Without --user or --system the install is per user, as the Firefox case shows. The system
  // cases pass --root so that the /etc and /usr paths are made below the test's own folder.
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
    // If the manifest is missing the text is simply empty, and the searches below then fail.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(c.allowed), std::string::npos) << c.args << ": " << text;
    // The browser starts whatever program this path names, so it must be the host built with this
    // test.
    EXPECT_NE(text.find("\"path\": \"" + test::BinPath("fwcapi-nmhost") + "\""), std::string::npos)
        << text;
    Fwcapi("uninstall-browser-host " + c.args);
    EXPECT_FALSE(std::filesystem::exists(file)) << c.args;
  }
  // The first install registered the control, as the host needs it.
  auto replies = Host({R"({"type":"open","origin":"https://trade.example.com"})"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("\"ok\":true"), std::string::npos) << replies[0];
}

}  // namespace
}  // namespace fw
