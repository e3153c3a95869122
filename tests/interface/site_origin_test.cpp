/*
 * Checks how a control limits what a calling web page may do, judged by the page's origin (scheme,
 * host and port). The first two tests feed strings to the functions that reduce a URL or an
 * allow-list entry to an origin. The rest write entries to the machine registry, name a page
 * through SetSiteOrigin and then call the control. Calls mostly return kSOk even when refused, so
 * the tests read the outcome from the returned value or the error code: 5906 for a refusal, 65537
 * from GetPortEx when it answers. The registry is the state that separate controls share, and the
 * later tests use it to show what one caller can see of another's data.
 */
#include "interface/site_origin.h"

#include <gtest/gtest.h>

#include <string>

#include "interface/fwcapi2.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/ole/ole.h"
#include "platform/registry/registry.h"
#include "support/test_env.h"

namespace fw {
namespace {

TEST(OriginTest, UrlsGiveTheirNormalisedOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  };
  for (const Case& c : {
           // The path, query and fragment are dropped, the host is lower-cased, and a scheme's
           // default port is removed after being read as a number, so ":0443" becomes 443 and
           // vanishes under https while 8080 stays. Text before "@" is user information and not
           // the host, but a backslash ends the host as a slash does, so the "@" after it no
           // longer counts. The result is empty for other schemes, a missing host, a port of 0 or
           // above 65535, "%" or "*" in the host, and a leading space.
           Case{"https://trade.example.com/login?x=1#top", "https://trade.example.com"},
           Case{"HTTPS://Trade.EXAMPLE.com:443", "https://trade.example.com"},
           Case{"http://trade.example.com:80/", "http://trade.example.com"},
           Case{"http://trade.example.com:8080/a", "http://trade.example.com:8080"},
           Case{"https://trade.example.com:0443/", "https://trade.example.com"},
           Case{"https://user:pw@evil.example.net/", "https://evil.example.net"},
           Case{"https://trade.example.com@evil.example.net/", "https://evil.example.net"},
           Case{"https://evil.example.net\\@trade.example.com/", "https://evil.example.net"},
           Case{"https://[::1]:8443/x", "https://[::1]:8443"},
           Case{"https://trade.example.com:/", "https://trade.example.com"},
           Case{"file:///C:/page.html", ""},
           Case{"javascript:alert(1)", ""},
           Case{"about:blank", ""},
           Case{"https://", ""},
           Case{"https://trade.example.com:70000/", ""},
           Case{"https://trade.example.com:0/", ""},
           Case{"https://trade%2eexample.com/", ""},
           Case{"https://*.example.com/", ""},
           Case{" https://trade.example.com", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(OriginOfUrl(c.url), c.origin) << c.url;
  }
}

// Entries are held to a stricter form than page URLs: OriginOfUrl drops a path or user
// information, while here either one makes the whole entry empty. Only a lone trailing slash,
// upper case and the default port are tolerated.
TEST(OriginTest, AllowListEntriesMustBeBareOrigins) {
  EXPECT_EQ(NormaliseOriginEntry("https://Trade.example.com"), "https://trade.example.com");
  EXPECT_EQ(NormaliseOriginEntry("https://trade.example.com/"), "https://trade.example.com");
  EXPECT_EQ(NormaliseOriginEntry("https://trade.example.com:443"), "https://trade.example.com");
  EXPECT_EQ(NormaliseOriginEntry("https://trade.example.com/app"), "");
  EXPECT_EQ(NormaliseOriginEntry("https://trade.example.com?x"), "");
  EXPECT_EQ(NormaliseOriginEntry("https://u@trade.example.com"), "");
  EXPECT_EQ(NormaliseOriginEntry("trade.example.com"), "");
}

class SiteTest : public test::DataRootTest {
 protected:
  // Runs after TearDown has released the control and before the base class is destroyed, so the
  // databases close between the two.
  ~SiteTest() override { plat::Database::CloseAllForTesting(); }

  void SetUp() override {
    void* p = nullptr;
    ASSERT_EQ(FWCapi2::Create(kIidIFWCapi2, &p), plat::kSOk);
    control_ = static_cast<IFWCapi2*>(p);
    // Both pointers lead to the same control, so an origin set through site_ governs calls made
    // through control_. Each holds its own reference, hence the two releases in TearDown.
    ASSERT_EQ(control_->QueryInterface(kIidFWSiteOrigin, &p), plat::kSOk);
    site_ = static_cast<IFWSiteOrigin*>(p);
  }
  void TearDown() override {
    site_->Release();
    control_->Release();
  }

  static void Allow(const char* entry) {
    plat::RegKey k;
    ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kLocalMachine, kAllowedOriginsKey, &k), 0u);
    // The origin is the value's name and the data stays empty. Tests call this repeatedly, so
    // Create has to return 0 for a key that already exists too.
    ASSERT_EQ(k.SetString(entry, ""), 0u);
  }
  HRESULT Serve(const char16_t* url) {
    plat::Bstr b = plat::Bstr::FromWide(url);
    return site_->SetSiteOrigin(b.get());
  }
  // The probe for whether ordinary calls are allowed. The HRESULT is kSOk in both cases; only the
  // number tells them apart.
  int32_t Port() {
    int32_t r = 0;
    EXPECT_EQ(control_->GetPortEx(&r), plat::kSOk);
    return r;
  }
  int32_t Code() {
    int32_t r = 0;
    control_->GetErrorCode(&r);
    return r;
  }

  IFWCapi2* control_ = nullptr;
  IFWSiteOrigin* site_ = nullptr;
};

TEST_F(SiteTest, AHostThatNamesNoSiteIsNotRestricted) {
  BSTR origin = nullptr;
  // kSFalse is a success code as well, so comparing with it exactly is what separates "no site
  // named" from a stored origin.
  EXPECT_EQ(site_->GetSiteOrigin(&origin), plat::kSFalse);
  plat::SysFreeString(origin);
  EXPECT_EQ(Port(), 65537);
}

TEST_F(SiteTest, AnUnlistedSiteGetsOnlyTheVersionAndErrorReaders) {
  Allow("https://trade.example.com");
  // Naming an unlisted site succeeds; the refusal shows only in the calls that follow.
  ASSERT_EQ(Serve(u"https://evil.example.net/page.html"), plat::kSOk);
  BSTR origin = nullptr;
  EXPECT_EQ(site_->GetSiteOrigin(&origin), plat::kSOk);
  EXPECT_EQ(plat::Bstr(origin).view(), u"https://evil.example.net");

  // A refused write never reaches the registry.
  plat::Bstr name = plat::Bstr::FromWide(u"Software\\Page\\Value");
  int32_t r = 0;
  ASSERT_EQ(control_->RegWriteHKCUInt(name.get(), 7, &r), plat::kSOk);
  EXPECT_EQ(r, 5906);
  plat::RegKey k;
  EXPECT_NE(plat::RegKey::Open(plat::RootKey::kCurrentUser, "Software\\Page", plat::kKeyRead, &k),
            0u);
  BSTR text = nullptr;
  ASSERT_EQ(control_->RegReadHKLM(name.get(), &text), plat::kSOk);
  // A refused text call hands out an allocated empty string rather than null, and the caller still
  // has to free it.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(plat::SysStringLen(text), 0u);
  plat::SysFreeString(text);
  EXPECT_EQ(Port(), 5906);

  // The readers still answer.
  EXPECT_EQ(Code(), 5906);
  BSTR msg = nullptr;
  control_->GetErrorMsg(&msg);
  EXPECT_EQ(plat::WideToUtf8(plat::Bstr(msg).view()), "使用者權限不足(5906)");
  // Reading the code just before did not clear it, since the message still carries 5906.
  int32_t capi = -1;
  control_->GetCapiErrorCode(&capi);
  // The refusal is not a CAPI error. Starting from -1 shows that the 0 was written by the call.
  EXPECT_EQ(capi, 0);
  BSTR version = nullptr;
  control_->GetVersion(&version);
  EXPECT_EQ(plat::Bstr(version).view(), u"4.2.2.69");
  // The code is back to 0 by now, so the checks for 5906 must come before these calls. It also
  // means that the 5906 at the end of the test can only come from Invoke.
  EXPECT_EQ(Code(), 0);

  // Script reaches the same refusal through IDispatch.
  std::u16string n = u"GetOSName";
  OLECHAR* names[] = {n.data()};
  plat::DispId id = 0;
  ASSERT_EQ(control_->GetIDsOfNames(plat::kIidNull, names, 1, 0, &id), plat::kSOk);
  plat::Variant v;
  plat::DispParams none;
  ASSERT_EQ(
      control_->Invoke(id, plat::kIidNull, 0, plat::kDispatchMethod, &none, &v, nullptr, nullptr),
      plat::kSOk);
  // Invoke itself succeeds, so script receives an empty string and has to ask for the error code
  // to learn of the refusal.
  EXPECT_EQ(plat::Bstr(v.bstrVal).view(), u"");
  EXPECT_EQ(Code(), 5906);
}

TEST_F(SiteTest, OnlyAnExactlyListedOriginMayCall) {
  Allow("https://trade.example.com");
  Allow("https://*.example.com");          // no wildcards: allows nothing
  Allow("https://app.example.com/trade");  // not a bare origin: allows nothing
  // A port other than the default is part of the origin, so the same host on port 80 is refused
  // below.
  Allow("http://legacy.example.com:8080");
  struct Case {
    const char16_t* page;
    bool allowed;
  };
  for (const Case& c : {
           // Pages are compared as whole normalised origins: upper case and ":443" still match,
           // while another scheme, port, subdomain or a longer host does not. The app.example.com
           // page is refused although its text equals an entry, because that entry has a path.
           Case{u"https://trade.example.com/order?id=3", true},
           Case{u"https://TRADE.example.com:443/", true},
           Case{u"http://trade.example.com/", false},
           Case{u"https://trade.example.com:8443/", false},
           Case{u"https://www.trade.example.com/", false},
           Case{u"https://trade.example.com.evil.net/", false},
           Case{u"https://a.example.com/", false},
           Case{u"https://app.example.com/trade", false},
           Case{u"http://legacy.example.com:8080/x", true},
           Case{u"http://legacy.example.com/x", false},
       }) {
    // One control serves all the cases, so each call replaces the previous site, and a refused
    // control can become allowed again.
    Serve(c.page);
    EXPECT_EQ(Port(), c.allowed ? 65537 : 5906) << plat::WideToUtf8(c.page);
  }
}

TEST_F(SiteTest, ASiteWithoutAnOriginOrAClientSiteAloneIsRefused) {
  Allow("https://trade.example.com");
  // A URL without an origin is an error, yet it still counts as naming a site: the control that
  // would have answered 65537 now refuses.
  EXPECT_EQ(Serve(u"ftp://trade.example.com/"), plat::kEInvalidArg);
  EXPECT_EQ(Port(), 5906);
  EXPECT_EQ(site_->SetSiteOrigin(nullptr), plat::kEInvalidArg);
  EXPECT_EQ(Port(), 5906);

  // A container that sites a fresh control without naming the page.
  struct Site final : plat::IOleClientSite {
    HRESULT FW_STDCALL QueryInterface(const plat::Iid&, void** ppv) override {
      *ppv = nullptr;
      // Offers no further interface, so the control cannot learn the page's address from it.
      return plat::kENoInterface;
    }
    uint32_t FW_STDCALL AddRef() override { return ++refs; }
    uint32_t FW_STDCALL Release() override { return --refs; }
    // The first reference belongs to the test. The object lives on the stack, so Release only
    // counts and deletes nothing.
    uint32_t refs = 1;
  } clientSite;
  void* p = nullptr;
  ASSERT_EQ(FWCapi2::Create(plat::kIidOleObject, &p), plat::kSOk);
  auto* ole = static_cast<plat::IOleObject*>(p);
  int32_t port = 0;
  ASSERT_EQ(ole->QueryInterface(kIidIFWCapi2, &p), plat::kSOk);
  auto* sited = static_cast<IFWCapi2*>(p);
  sited->GetPortEx(&port);
  // The baseline: created but not yet sited, the control answers like one in a desktop program.
  EXPECT_EQ(port, 65537);
  ASSERT_EQ(ole->SetClientSite(&clientSite), plat::kSOk);
  // The control keeps a reference to its client site, and gives it back when the site is set to
  // null.
  EXPECT_EQ(clientSite.refs, 2u);
  sited->GetPortEx(&port);
  EXPECT_EQ(port, 5906);
  // Taking the site away does not lift the restriction.
  ole->SetClientSite(nullptr);
  EXPECT_EQ(clientSite.refs, 1u);
  sited->GetPortEx(&port);
  EXPECT_EQ(port, 5906);
  sited->Release();
  ole->Release();
}

// A control of its own for each caller: one per site, and one for a desktop
// program that names none.
struct Caller {
  explicit Caller(const char16_t* url = nullptr) {
    void* p = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(FWCapi2::Create(kIidIFWCapi2, &p), plat::kSOk);
    control = static_cast<IFWCapi2*>(p);
    if (url != nullptr) {
      EXPECT_EQ(control->QueryInterface(kIidFWSiteOrigin, &p), plat::kSOk);
      auto* site = static_cast<IFWSiteOrigin*>(p);
      plat::Bstr b = plat::Bstr::FromWide(url);
      EXPECT_EQ(site->SetSiteOrigin(b.get()), plat::kSOk);
      // Only this interface reference ends here; the origin stays with the control, which
      // `control` keeps alive.
      site->Release();
    }
  }
  ~Caller() { control->Release(); }
  // The destructor releases a single reference, so a copy would release it twice.
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  std::u16string ReadUser(const char16_t* name) { return Read(name, false); }
  std::u16string ReadMachine(const char16_t* name) { return Read(name, true); }
  // Returns empty text both for a refused read and for a value that does not exist, with kSOk
  // either way; Code() gives the reason.
  std::u16string Read(const char16_t* name, bool machine) {
    plat::Bstr n = plat::Bstr::FromWide(name);
    BSTR out = nullptr;
    EXPECT_EQ(machine ? control->RegReadHKLM(n.get(), &out) : control->RegReadHKCU(n.get(), &out),
              plat::kSOk);
    return std::u16string(plat::Bstr(out).view());
  }
  int32_t WriteText(const char16_t* name, const char16_t* text) {
    plat::Bstr n = plat::Bstr::FromWide(name);
    plat::Bstr t = plat::Bstr::FromWide(text);
    // Starts at -1 so that a result of 0 must have been written by the call.
    int32_t r = -1;
    EXPECT_EQ(control->RegWriteHKCUStr(n.get(), t.get(), &r), plat::kSOk);
    return r;
  }
  int32_t WriteInt(const char16_t* name, int32_t v) {
    plat::Bstr n = plat::Bstr::FromWide(name);
    int32_t r = -1;
    EXPECT_EQ(control->RegWriteHKCUInt(n.get(), v, &r), plat::kSOk);
    return r;
  }
  int32_t Code() {
    int32_t r = 0;
    control->GetErrorCode(&r);
    return r;
  }
  IFWCapi2* control = nullptr;
};

// Looks at the registry directly, past the control and its per-site view. Any failure to open
// counts as absent.
bool UserKeyExists(const char* key) {
  plat::RegKey k;
  return plat::RegKey::Open(plat::RootKey::kCurrentUser, key, plat::kKeyRead, &k) == 0;
}

TEST_F(SiteTest, ASiteReadsAndWritesAStoreOfItsOwn) {
  Allow("https://trade.example.com");
  Allow("https://bank.example.com");
  // Two controls on different pages of one origin, so they share one store.
  Caller trade(u"https://trade.example.com/order"), tab(u"https://trade.example.com/other");
  Caller bank(u"https://bank.example.com/"), desk;

  // What a site writes it reads back, under the paths it named; a second
  // tab of the site sees it too.
  const char16_t* run = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Updater";
  EXPECT_EQ(trade.WriteText(run, u"C:\\evil.exe"), 0);
  EXPECT_EQ(trade.WriteInt(u"Software\\FwSite\\Count", -1), 0);
  // A leading backslash with no key names a value at the root of the site's own store.
  EXPECT_EQ(trade.WriteText(u"\\Top", u"root value"), 0);
  EXPECT_EQ(trade.ReadUser(run), u"C:\\evil.exe");
  // The integer written above reads back as decimal text.
  EXPECT_EQ(tab.ReadUser(u"Software\\FwSite\\Count"), u"-1");
  EXPECT_EQ(tab.ReadUser(u"\\Top"), u"root value");

  // The real registry, desktop callers and another site see none of it.
  EXPECT_FALSE(UserKeyExists("Software\\Microsoft"));
  EXPECT_FALSE(UserKeyExists("Software\\FwSite"));
  EXPECT_EQ(desk.ReadUser(run), u"");
  // 5906 is also the code for a value that is not there, so here it does not mean that the desktop
  // caller is restricted.
  EXPECT_EQ(desk.Code(), 5906);
  EXPECT_EQ(bank.ReadUser(u"Software\\FwSite\\Count"), u"");
  EXPECT_EQ(bank.Code(), 5906);
  // The site's store is a key named after its origin, with the path that the page gave continuing
  // beneath it. The origin's forward slashes do not split it, since only backslashes separate
  // keys.
  EXPECT_TRUE(UserKeyExists(
      "Software\\KOVA\\FenwickATLv2\\SiteData\\https://trade.example.com\\Software\\FwSite"));

  // A desktop caller's values stay out of every site's sight.
  EXPECT_EQ(desk.WriteText(u"Software\\Desk\\Name", u"desk"), 0);
  EXPECT_TRUE(UserKeyExists("Software\\Desk"));
  EXPECT_EQ(desk.ReadUser(u"Software\\Desk\\Name"), u"desk");
  EXPECT_EQ(trade.ReadUser(u"Software\\Desk\\Name"), u"");
  EXPECT_EQ(trade.Code(), 5906);
}

TEST_F(SiteTest, ASiteReadsOnlyTheComponentsMachineKeysUnlessTheMachineListsMore) {
  Allow("https://trade.example.com");
  // KOVAX and Apps begin with the text of a readable key without lying under it, so a plain prefix
  // comparison would wrongly let them through. Each value holds its key's name, so an empty read
  // can only mean a refusal.
  for (const char* key : {"Software\\KOVA\\Shared", "Software\\KOVAX", "Software\\Vendor\\App",
                          "Software\\Vendor\\Apps"}) {
    plat::RegKey k;
    ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kLocalMachine, key, &k), 0u);
    ASSERT_EQ(k.SetString("V", key), 0u);
  }
  Caller trade(u"https://trade.example.com/"), desk;
  struct Case {
    const char16_t* name;
    bool listed;  // readable once Software\Vendor\App is listed
    bool always;  // readable without any list
  };
  const Case cases[] = {
      {u"Software\\KOVA\\Shared\\V", true, true},   {u"software\\kova\\shared\\V", true, true},
      {u"Software\\KOVAX\\V", false, false},        {u"Software\\Vendor\\App\\V", true, false},
      {u"Software\\Vendor\\Apps\\V", false, false},
  };
  // The unlisted pass must come first, as the entry stays once written. The same controls serve
  // both passes, so the new entry has to take effect on a control that already exists.
  for (bool listedNow : {false, true}) {
    if (listedNow) {
      plat::RegKey k;
      ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kLocalMachine,
                                     "Software\\KOVA\\FenwickATLv2\\SiteReadableMachineKeys", &k),
                0u);
      ASSERT_EQ(k.SetString("Software\\Vendor\\App", ""), 0u);
    }
    for (const Case& c : cases) {
      // For Software\Vendor\App\V this is false in the first pass and true in the second; for
      // Software\Vendor\Apps\V it is false in both.
      const bool readable = listedNow ? c.listed : c.always;
      const std::u16string got = trade.ReadMachine(c.name);
      EXPECT_EQ(got.empty(), !readable) << plat::WideToUtf8(c.name) << " " << listedNow;
      EXPECT_EQ(trade.Code(), readable ? 0 : 5906) << plat::WideToUtf8(c.name);
      // A desktop caller reads the whole machine registry.
      EXPECT_FALSE(desk.ReadMachine(c.name).empty()) << plat::WideToUtf8(c.name);
    }
  }
}

TEST_F(SiteTest, AValuePathHoldingANulIsRefusedNotCut) {
  Allow("https://trade.example.com");
  for (const bool sited : {true, false}) {
    Caller caller(sited ? u"https://trade.example.com/" : nullptr);
    // The length is given because a bare literal would end at the NUL: 15 characters up to the
    // last backslash, then "Na", the NUL and "me" make 20.
    const std::u16string whole(u"Software\\FwNul\\Na\0me", 20);
    BSTR name = plat::SysAllocStringLen(whole.data(), static_cast<uint32_t>(whole.size()));
    plat::Bstr text = plat::Bstr::FromWide(u"x");
    int32_t r = -1;
    ASSERT_EQ(caller.control->RegWriteHKCUStr(name, text.get(), &r), plat::kSOk);
    // 5005 marks a malformed path, for a site and a desktop caller alike, and is distinct from the
    // 5906 of a refused or absent value.
    EXPECT_EQ(r, 5005);
    ASSERT_EQ(caller.control->RegWriteHKCUInt(name, 1, &r), plat::kSOk);
    EXPECT_EQ(r, 5005);
    BSTR out = nullptr;
    ASSERT_EQ(caller.control->RegReadHKCU(name, &out), plat::kSOk);
    plat::SysFreeString(out);
    EXPECT_EQ(caller.Code(), 5005);
    plat::SysFreeString(name);
    // Cut at the NUL it would have written the value "Na".
    EXPECT_EQ(caller.ReadUser(u"Software\\FwNul\\Na"), u"");
    // The shorter path is well formed, so the read gets as far as looking for the value and
    // reports it absent.
    EXPECT_EQ(caller.Code(), 5906);
  }
}

}  // namespace
}  // namespace fw
