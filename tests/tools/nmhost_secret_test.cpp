// Passwords a page sends through the browser door leave no copy in memory the
// native-messaging host frees. As in the PFX operations' test, this program
// links the freed scan (support/freed_scan.h): while a scan is armed, every
// block being freed is searched for the password's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/secure_zero.h"
#include "protocol.h"
#include "support/freed_scan.h"

namespace fwnm {
namespace {

using fw::test::FreedCopies;

void SetPattern(const std::string& utf8) { fw::test::SetFreedPatterns({utf8}); }

// A control that takes a folder, a name, two passwords, a subject and flags,
// and keeps nothing of what it is given.
class Control : public fwcapi::Door {
 public:
  bool Call(const std::string&, const fwcapi::CallArgs& args, fwcapi::CallOutcome* out,
            std::string*) override {
    out->number = static_cast<int32_t>(args.size());
    return true;
  }
  bool ParamKinds(const std::string& method, std::string* kinds) override {
    if (method != "Export") return false;
    *kinds = "SSSSSI";
    return true;
  }
};

Session OpenSession() {
  Session s([](const std::string&, std::string*) { return std::make_unique<Control>(); },
            [](const std::string&) { return true; }, false);
  EXPECT_NE(s.Handle(R"({"type":"open","origin":"https://trade.example"})")[0].find("\"ok\""),
            std::string::npos);
  return s;
}

TEST(NmhostSecret, TheScannerSeesACopyFreedUnwiped) {
  const std::string password = "Probe-Passw0rd-Long-Enough-To-Leave-The-String";
  SetPattern(password);
  EXPECT_GT(FreedCopies([&] { std::string copy = password; }), 0);
  EXPECT_EQ(FreedCopies([&] {
              std::string copy = password;
              fw::WipeString(copy);
            }),
            0);
}

TEST(NmhostSecret, ARequestLeavesNoCopyOfItsPasswords) {
  struct Case {
    const char* name;
    const char* password;  // as it arrives, UTF-8
    const char* quoted;    // as the page's JSON carries it
    const char* tail;      // what follows it in the request
  };
  const Case cases[] = {
      {"long", "Probe-Passw0rd-7318-Long-Enough-For-The-Heap",
       "Probe-Passw0rd-7318-Long-Enough-For-The-Heap", R"(,"s2","CN=x",0]})"},
      {"short", "Pw-7318-short", "Pw-7318-short", R"(,"s2","CN=x",0]})"},
      {"escaped", "P\xC3\xA9-7318-\"quoted\"-Long-Enough", R"(P\u00e9-7318-\"quoted\"-Long-Enough)",
       R"(,"s2","CN=x",0]})"},
      {"refused argument", "Probe-Passw0rd-7318-Long-Enough-For-The-Heap",
       "Probe-Passw0rd-7318-Long-Enough-For-The-Heap", R"(,"s2","CN=x","not a number"]})"},
      {"broken JSON", "Probe-Passw0rd-7318-Long-Enough-For-The-Heap",
       "Probe-Passw0rd-7318-Long-Enough-For-The-Heap", R"(,"s2",)"},
  };
  for (const Case& c : cases) {
    Session session = OpenSession();
    SetPattern(c.password);
    // The password is the old one and, within the new one, again.
    const std::string body = std::string(R"({"id":7,"method":"Export","args":["/tmp","a.pfx",")") +
                             c.quoted + R"(","N)" + c.quoted + "\"" + c.tail;
    EXPECT_EQ(FreedCopies([&] { session.Handle(body); }), 0) << c.name;
  }
}

}  // namespace
}  // namespace fwnm
