// Passwords a page sends through the browser door leave no copy in memory the
// native-messaging host frees. As in the PFX operations' test, this program
// replaces the global operator delete with one that, while a scan is armed,
// looks through every block being freed for the password's bytes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "base/secure_zero.h"
#include "protocol.h"

namespace {

// The pattern lives in fixed storage: the scanner must not allocate.
struct Pattern {
  unsigned char bytes[256];
  size_t size = 0;
};
Pattern gPattern;
std::atomic<bool> gArmed{false};
std::atomic<int> gHits{0};

void ScanFreed(void* p) {
  if (p == nullptr || !gArmed.load(std::memory_order_relaxed)) return;
  const size_t size = malloc_usable_size(p);
  const auto* block = static_cast<const unsigned char*>(p);
  for (size_t i = 0; gPattern.size > 0 && i + gPattern.size <= size; ++i) {
    if (block[i] == gPattern.bytes[0] &&
        std::memcmp(block + i, gPattern.bytes, gPattern.size) == 0) {
      ++gHits;
      return;
    }
  }
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  ScanFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace fwnm {
namespace {

void SetPattern(const std::string& utf8) {
  gPattern.size = utf8.size();
  std::memcpy(gPattern.bytes, utf8.data(), utf8.size());
}

int FreedCopies(const std::function<void()>& action) {
  gHits = 0;
  gArmed = true;
  action();
  gArmed = false;
  return gHits.load();
}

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
  Session s([](const std::string&, std::string*) { return std::make_unique<Control>(); }, false);
  EXPECT_NE(s.Handle(R"({"type":"open","origin":"https://trade.example"})")[0].find("\"ok\""),
            std::string::npos);
  return s;
}

TEST(NmhostSecret, TheScannerSeesACopyFreedUnwiped) {
  SetPattern("Probe-Passw0rd-Long-Enough-To-Leave-The-String");
  const std::string password(gPattern.bytes, gPattern.bytes + gPattern.size);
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
