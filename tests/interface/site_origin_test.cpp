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
  ~SiteTest() override { plat::Database::CloseAllForTesting(); }

  void SetUp() override {
    void* p = nullptr;
    ASSERT_EQ(FWCapi2::Create(kIidIFWCapi2, &p), plat::kSOk);
    control_ = static_cast<IFWCapi2*>(p);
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
    ASSERT_EQ(k.SetString(entry, ""), 0u);
  }
  HRESULT Serve(const char16_t* url) {
    plat::Bstr b = plat::Bstr::FromWide(url);
    return site_->SetSiteOrigin(b.get());
  }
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
  EXPECT_EQ(site_->GetSiteOrigin(&origin), plat::kSFalse);
  plat::SysFreeString(origin);
  EXPECT_EQ(Port(), 65537);
}

TEST_F(SiteTest, AnUnlistedSiteGetsOnlyTheVersionAndErrorReaders) {
  Allow("https://trade.example.com");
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
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(plat::SysStringLen(text), 0u);
  plat::SysFreeString(text);
  EXPECT_EQ(Port(), 5906);

  // The readers still answer.
  EXPECT_EQ(Code(), 5906);
  BSTR msg = nullptr;
  control_->GetErrorMsg(&msg);
  EXPECT_EQ(plat::WideToUtf8(plat::Bstr(msg).view()), "使用者權限不足(5906)");
  int32_t capi = -1;
  control_->GetCapiErrorCode(&capi);
  EXPECT_EQ(capi, 0);
  BSTR version = nullptr;
  control_->GetVersion(&version);
  EXPECT_EQ(plat::Bstr(version).view(), u"4.2.2.69");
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
  EXPECT_EQ(plat::Bstr(v.bstrVal).view(), u"");
  EXPECT_EQ(Code(), 5906);
}

TEST_F(SiteTest, OnlyAnExactlyListedOriginMayCall) {
  Allow("https://trade.example.com");
  Allow("https://*.example.com");          // no wildcards: allows nothing
  Allow("https://app.example.com/trade");  // not a bare origin: allows nothing
  Allow("http://legacy.example.com:8080");
  struct Case {
    const char16_t* page;
    bool allowed;
  };
  for (const Case& c : {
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
    Serve(c.page);
    EXPECT_EQ(Port(), c.allowed ? 65537 : 5906) << plat::WideToUtf8(c.page);
  }
}

TEST_F(SiteTest, ASiteWithoutAnOriginOrAClientSiteAloneIsRefused) {
  Allow("https://trade.example.com");
  EXPECT_EQ(Serve(u"ftp://trade.example.com/"), plat::kEInvalidArg);
  EXPECT_EQ(Port(), 5906);
  EXPECT_EQ(site_->SetSiteOrigin(nullptr), plat::kEInvalidArg);
  EXPECT_EQ(Port(), 5906);

  // A container that sites a fresh control without naming the page.
  struct Site final : plat::IOleClientSite {
    HRESULT FW_STDCALL QueryInterface(const plat::Iid&, void** ppv) override {
      *ppv = nullptr;
      return plat::kENoInterface;
    }
    uint32_t FW_STDCALL AddRef() override { return ++refs; }
    uint32_t FW_STDCALL Release() override { return --refs; }
    uint32_t refs = 1;
  } clientSite;
  void* p = nullptr;
  ASSERT_EQ(FWCapi2::Create(plat::kIidOleObject, &p), plat::kSOk);
  auto* ole = static_cast<plat::IOleObject*>(p);
  int32_t port = 0;
  ASSERT_EQ(ole->QueryInterface(kIidIFWCapi2, &p), plat::kSOk);
  auto* sited = static_cast<IFWCapi2*>(p);
  sited->GetPortEx(&port);
  EXPECT_EQ(port, 65537);
  ASSERT_EQ(ole->SetClientSite(&clientSite), plat::kSOk);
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

}  // namespace
}  // namespace fw
