// IFWPageCall against the way a script reaches the same answers: the member
// through IDispatch::Invoke, then GetErrorCode, GetCapiErrorCode and
// GetErrorMsg (and GetBatchErrorIndex after a list), each through Invoke. Two
// controls take the same calls in the same order, one each way, and must
// answer alike at every step, failures and a refused site included.
#include "interface/page_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/com_ref.h"
#include "interface/fwcapi2.h"
#include "interface/method_table.h"
#include "interface/site_origin.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/registry/registry.h"
#include "support/bstr_text.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::Variant;
using test::W;

// Adopt holds the reference a QueryInterface or a Create handed out.
template <typename T>
ComRef<T> Adopt(void* p) {
  ComRef<T> ref;
  ref.Adopt(static_cast<T*>(p));
  return ref;
}

// An argument as a test writes it; made into a fresh variant for each call.
struct Arg {
  enum class Kind { kText, kNumber, kTexts, kTextsWithANumber } kind;
  std::string text;
  int32_t number = 0;
  std::vector<std::string> texts;
};
Arg Text(std::string t) { return {Arg::Kind::kText, std::move(t), 0, {}}; }
Arg Number(int32_t n) { return {Arg::Kind::kNumber, {}, n, {}}; }
Arg Texts(std::vector<std::string> t) { return {Arg::Kind::kTexts, {}, 0, std::move(t)}; }
// A list of variants whose second element is empty.
Arg TextsWithANumber() { return {Arg::Kind::kTextsWithANumber, {}, 0, {"a", "", "c"}}; }

Variant Make(const Arg& a) {
  Variant v;
  switch (a.kind) {
    case Arg::Kind::kText:
      v.vt = plat::kVtBstr;
      v.bstrVal = W(a.text).release();
      break;
    case Arg::Kind::kNumber:
      v.vt = plat::kVtI4;
      v.lVal = a.number;
      break;
    case Arg::Kind::kTexts:
    case Arg::Kind::kTextsWithANumber: {
      const bool mixed = a.kind == Arg::Kind::kTextsWithANumber;
      const auto count = static_cast<uint32_t>(a.texts.size());
      plat::SafeArray* psa =
          plat::SafeArrayCreateVector(mixed ? plat::kVtVariant : plat::kVtBstr, 0, count);
      void* data = nullptr;
      plat::SafeArrayAccessData(psa, &data);
      for (uint32_t i = 0; i < count; ++i) {
        if (!mixed) {
          static_cast<BSTR*>(data)[i] = W(a.texts[i]).release();
          continue;
        }
        Variant& item = static_cast<Variant*>(data)[i];
        if (i == 1) {
          item.vt = plat::kVtEmpty;
        } else {
          item.vt = plat::kVtBstr;
          item.bstrVal = W(a.texts[i]).release();
        }
      }
      plat::SafeArrayUnaccessData(psa);
      v.vt = (mixed ? plat::kVtVariant : plat::kVtBstr) | plat::kVtArray;
      v.parray = psa;
      break;
    }
  }
  return v;
}

// The arguments of one call, made afresh and laid out last first as Invoke
// takes them; cleared when the call is done.
struct Params {
  explicit Params(const std::vector<Arg>& args) {
    for (auto it = args.rbegin(); it != args.rend(); ++it) variants.push_back(Make(*it));
    params.rgvarg = variants.empty() ? nullptr : variants.data();
    params.cArgs = static_cast<uint32_t>(variants.size());
  }
  ~Params() {
    for (Variant& v : variants) plat::VariantClear(&v);
  }
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  std::vector<Variant> variants;
  plat::DispParams params;
};

// Everything a page learns from one call.
struct Outcome {
  HRESULT hr = plat::kSOk;
  uint16_t vt = plat::kVtEmpty;
  std::string text;
  int32_t number = 0;
  std::vector<std::string> items;
  int32_t errorCode = 0;
  int32_t capiErrorCode = 0;
  std::string errorMsg;
  int32_t batchErrorIndex = -1;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "hr=" << std::hex << o.hr << std::dec << " vt=" << o.vt << " text=\"" << o.text
     << "\" number=" << o.number << " items=[";
  for (const auto& i : o.items) os << i.size() << " bytes,";
  return os << "] error=" << o.errorCode << "/" << o.capiErrorCode << " \"" << o.errorMsg
            << "\" index=" << o.batchErrorIndex;
}

// Takes a result variant apart into `o` and clears it.
void TakeResult(Variant* r, Outcome* o) {
  o->vt = r->vt;
  if (r->vt == plat::kVtBstr) {
    o->text = test::U(plat::Bstr(r->bstrVal));
    r->vt = plat::kVtEmpty;
    return;
  }
  if (r->vt == (plat::kVtArray | plat::kVtBstr)) {
    void* data = nullptr;
    plat::SafeArrayAccessData(r->parray, &data);
    for (uint32_t i = 0; i < r->parray->rgsabound[0].cElements; ++i) {
      o->items.push_back(plat::WideToUtf8(std::u16string_view(static_cast<BSTR*>(data)[i])));
    }
    plat::SafeArrayUnaccessData(r->parray);
  } else if (r->vt == plat::kVtI4) {
    o->number = r->lVal;
  }
  plat::VariantClear(r);
}

class PageCallTest : public test::DataRootTest {
 protected:
  PageCallTest() : oneCall_(NewControl()), script_(NewControl()) {}
  ~PageCallTest() override {
    oneCall_.Reset();
    script_.Reset();
    plat::Database::CloseAllForTesting();
  }

  static ComRef<IFWCapi2> NewControl() {
    void* p = nullptr;
    EXPECT_EQ(FWCapi2::Create(kIidIFWCapi2, &p), plat::kSOk);
    return Adopt<IFWCapi2>(p);
  }

  static plat::DispId IdOf(IFWCapi2* control, const std::string& name) {
    std::u16string wide = plat::Utf8ToWide(name);
    OLECHAR* names[] = {wide.data()};
    plat::DispId id = plat::kDispIdUnknown;
    EXPECT_EQ(control->GetIDsOfNames(plat::kIidNull, names, 1, 0x409, &id), plat::kSOk) << name;
    return id;
  }

  // Invoke through IDispatch with the arguments made afresh.
  static HRESULT Dispatch(IFWCapi2* control, plat::DispId id, const std::vector<Arg>& args,
                          Variant* result) {
    Params p(args);
    return control->Invoke(id, plat::kIidNull, 0x409,
                           plat::kDispatchMethod | plat::kDispatchPropertyGet, &p.params, result,
                           nullptr, nullptr);
  }

  // The four (or five) calls a script makes.
  Outcome ByScript(plat::DispId id, const std::vector<Arg>& args) {
    Outcome o;
    Variant result;
    o.hr = Dispatch(script_.get(), id, args, &result);
    if (o.hr != plat::kSOk) return o;
    TakeResult(&result, &o);
    Variant r;
    if (o.vt == (plat::kVtArray | plat::kVtBstr)) {
      EXPECT_EQ(Dispatch(script_.get(), IdOf(script_.get(), "GetBatchErrorIndex"), {}, &r),
                plat::kSOk);
      o.batchErrorIndex = r.lVal;
    }
    EXPECT_EQ(Dispatch(script_.get(), IdOf(script_.get(), "GetErrorCode"), {}, &r), plat::kSOk);
    o.errorCode = r.lVal;
    EXPECT_EQ(Dispatch(script_.get(), IdOf(script_.get(), "GetCapiErrorCode"), {}, &r), plat::kSOk);
    o.capiErrorCode = r.lVal;
    EXPECT_EQ(Dispatch(script_.get(), IdOf(script_.get(), "GetErrorMsg"), {}, &r), plat::kSOk);
    o.errorMsg = test::U(plat::Bstr(r.bstrVal));
    return o;
  }

  static ComRef<IFWPageCall> PageCallOf(IFWCapi2* control) {
    void* p = nullptr;
    EXPECT_EQ(control->QueryInterface(kIidFWPageCall, &p), plat::kSOk);
    return Adopt<IFWPageCall>(p);
  }

  // The one call.
  Outcome ByOneCall(plat::DispId id, const std::vector<Arg>& args) {
    Outcome o;
    Variant result;
    PageCallErrors errors;
    uint32_t argErr = 0;
    {
      Params p(args);
      o.hr = PageCallOf(oneCall_.get())->InvokeWithErrors(id, &p.params, &result, &errors, &argErr);
    }
    if (o.hr != plat::kSOk) {
      EXPECT_EQ(errors.errorMsg, nullptr);
      return o;
    }
    TakeResult(&result, &o);
    o.errorCode = errors.errorCode;
    o.capiErrorCode = errors.capiErrorCode;
    o.errorMsg = test::U(plat::Bstr(errors.errorMsg));
    o.batchErrorIndex = errors.batchErrorIndex;
    return o;
  }

  struct Step {
    const char* method;  // by name, or
    plat::DispId id;     // by id when `method` is null
    std::vector<Arg> args;
  };

  // Runs each step on both controls; gives the one call's outcomes.
  std::vector<Outcome> Both(const std::vector<Step>& steps) {
    std::vector<Outcome> out;
    for (const Step& s : steps) {
      const plat::DispId id = s.method != nullptr ? IdOf(oneCall_.get(), s.method) : s.id;
      SCOPED_TRACE(s.method != nullptr ? s.method : std::to_string(id));
      const Outcome one = ByOneCall(id, s.args);
      EXPECT_EQ(one, ByScript(id, s.args));
      out.push_back(one);
    }
    return out;
  }

  static void Allow(const char* origin) {
    plat::RegKey k;
    ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kLocalMachine, kAllowedOriginsKey, &k), 0u);
    ASSERT_EQ(k.SetString(origin, ""), 0u);
  }
  void Serve(const char* origin) {
    for (IFWCapi2* c : {oneCall_.get(), script_.get()}) {
      void* p = nullptr;
      ASSERT_EQ(c->QueryInterface(kIidFWSiteOrigin, &p), plat::kSOk);
      ComRef<IFWSiteOrigin> site = Adopt<IFWSiteOrigin>(p);
      ASSERT_EQ(site->SetSiteOrigin(W(origin).get()), plat::kSOk);
    }
  }

  ComRef<IFWCapi2> oneCall_;
  ComRef<IFWCapi2> script_;
};

TEST_F(PageCallTest, AnswersAsTheMemberAndTheReadersThroughTheDispatch) {
  const std::vector<Outcome> o = Both({
      {"GetVersion", 0, {}},
      {"Hash", 0, {Text("BUY 2330 TSMC 1000"), Number(3)}},
      {"Hash", 0, {Text(""), Number(3)}},  // 5005
      {"GetPortEx", 0, {}},                // leaves the pair as it was
      {"RegReadHKCU", 0, {Text("Software\\Nowhere\\Value")}},
      {"SetDefaultPfxFileName", 0, {Text("a.pfx")}},
      {"GetIECertSubject", 0, {Number(9999)}},
      // No signer: a list that reads well, then one with an element that is
      // empty (named by the index), then what is no list at all.
      {"SignPkcs7Batch", 0, {Texts({"BUY 2330", "SELL 2317"}), Number(0x8000)}},
      {"SignPkcs7Batch", 0, {TextsWithANumber(), Number(0x8000)}},
      {"SignPkcs7Batch", 0, {Number(7), Number(0)}},
      {"GetBatchErrorIndex", 0, {}},
      // What Invoke refuses, the one call refuses alike.
      {"Hash", 0, {Text("abc")}},
      {nullptr, 4711, {}},
      {"GetErrorCode", 0, {}},
  });
  ASSERT_EQ(o.size(), 14u);
  EXPECT_EQ(o[0].text, "4.2.2.69");
  EXPECT_EQ(o[0].errorMsg, "成功(0)");
  EXPECT_EQ(o[1].text.size(), 64u);
  EXPECT_EQ(o[1].errorCode, 0);
  EXPECT_EQ(o[2].errorCode, 5005);
  EXPECT_EQ(o[3].number, 65537);
  EXPECT_EQ(o[3].errorCode, 5005);
  EXPECT_NE(o[4].errorCode, 0);
  EXPECT_EQ(o[5].errorCode, 0);
  EXPECT_EQ(o[7].vt, plat::kVtArray | plat::kVtBstr);
  EXPECT_EQ(o[7].errorCode, 5067);
  EXPECT_EQ(o[7].batchErrorIndex, -1);
  EXPECT_EQ(o[8].errorCode, 5005);
  EXPECT_EQ(o[8].batchErrorIndex, 1);
  EXPECT_TRUE(o[8].items.empty());
  EXPECT_EQ(o[9].batchErrorIndex, -1);
  EXPECT_EQ(o[10].vt, plat::kVtI4);
  EXPECT_EQ(o[10].number, -1);
  EXPECT_EQ(o[10].batchErrorIndex, -1);  // an integer result carries none
  EXPECT_EQ(o[11].hr, plat::kDispEBadParamCount);
  EXPECT_EQ(o[12].hr, plat::kDispEMemberNotFound);
  EXPECT_EQ(o[13].number, 5005);  // the refused calls ran nothing
}

TEST_F(PageCallTest, ASignedBatchGivesItsSignaturesAndNoFailedIndex) {
  test::PfxFixtures& fx = test::PfxFixtures::Get();
  fx.Modern();
  int32_t rc = -1;
  ASSERT_EQ(oneCall_->ImportPfxToIE(W(fx.dir()).get(), W("modern.pfx").get(), W("secret").get(), 0,
                                    0, &rc),
            plat::kSOk);
  ASSERT_EQ(rc, 0);
  for (IFWCapi2* c : {oneCall_.get(), script_.get()}) {
    ASSERT_EQ(c->SelectSigner(W("").get(), 0x102, 0x80, &rc), plat::kSOk);
    ASSERT_EQ(rc, 0);
  }
  const plat::DispId id = IdOf(oneCall_.get(), "SignPkcs7Batch");
  const std::vector<Arg> args = {Texts({"BUY 2330 x1000", "委託賣出 2317 2000 股"}), Number(0)};
  const Outcome one = ByOneCall(id, args);
  Outcome script = ByScript(id, args);
  ASSERT_EQ(one.items.size(), 2u);
  EXPECT_FALSE(one.items[0].empty());
  EXPECT_FALSE(one.items[1].empty());
  EXPECT_EQ(one.errorCode, 0);
  EXPECT_EQ(one.batchErrorIndex, -1);
  // Signatures carry their signing time: all else must match.
  ASSERT_EQ(script.items.size(), 2u);
  script.items = one.items;
  EXPECT_EQ(one, script);
}

TEST_F(PageCallTest, ASiteOffTheAllowListIsRefusedAsThroughTheDispatch) {
  Serve("https://evil.example");
  const std::vector<Step> steps = {
      {"Hash", 0, {Text("abc"), Number(3)}},
      {"GetPortEx", 0, {}},
      {"SignPkcs7Batch", 0, {Texts({"BUY 2330"}), Number(0)}},
      {"RegWriteHKCUStr", 0, {Text("Software\\Page\\Name"), Text("x")}},
      {"GetVersion", 0, {}},
      {"GetErrorMsg", 0, {}},
  };
  std::vector<Outcome> o = Both(steps);
  ASSERT_EQ(o.size(), 6u);
  EXPECT_EQ(o[0].text, "");
  EXPECT_EQ(o[0].errorCode, 5906);
  EXPECT_EQ(o[1].number, 5906);
  EXPECT_TRUE(o[2].items.empty());
  EXPECT_EQ(o[2].errorCode, 5906);
  EXPECT_EQ(o[2].batchErrorIndex, -1);
  EXPECT_EQ(o[3].number, 5906);
  EXPECT_EQ(o[4].text, "4.2.2.69");  // the version answers every page

  // Listed, the same site is served through the one call.
  Allow("https://evil.example");
  o = Both(steps);
  EXPECT_EQ(o[0].text.size(), 64u);
  EXPECT_EQ(o[0].errorCode, 0);
  EXPECT_EQ(o[1].number, 65537);
}

TEST_F(PageCallTest, IsNoPartOfTheScriptsInterfaceAndNeedsItsAnswersPlaces) {
  // Not in the type information, not a member a script can name.
  EXPECT_EQ(Methods().size(), 63u);
  std::u16string wide = u"InvokeWithErrors";
  OLECHAR* names[] = {wide.data()};
  plat::DispId id = 0;
  EXPECT_EQ(oneCall_->GetIDsOfNames(plat::kIidNull, names, 1, 0x409, &id), plat::kDispEUnknownName);
  // No safety answer is given for it.
  void* p = nullptr;
  ASSERT_EQ(oneCall_->QueryInterface(plat::kIidObjectSafety, &p), plat::kSOk);
  ComRef<plat::IObjectSafety> safety = Adopt<plat::IObjectSafety>(p);
  uint32_t supported = 9, enabled = 9;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(kIidFWPageCall, &supported, &enabled), plat::kEFail);
  EXPECT_EQ(supported, 0u);
  // The same object: it answers the control's interfaces.
  ComRef<IFWPageCall> call = PageCallOf(oneCall_.get());
  ASSERT_EQ(call->QueryInterface(kIidIFWCapi2, &p), plat::kSOk);
  EXPECT_EQ(p, oneCall_.get());
  static_cast<IFWCapi2*>(p)->Release();

  // Without a place for the result or the pair nothing runs.
  Params args({Text(""), Number(0)});
  plat::DispParams& params = args.params;
  Variant result;
  PageCallErrors errors;
  const plat::DispId hash = IdOf(oneCall_.get(), "Hash");
  EXPECT_EQ(call->InvokeWithErrors(hash, &params, nullptr, &errors, nullptr), plat::kEPointer);
  EXPECT_EQ(call->InvokeWithErrors(hash, &params, &result, nullptr, nullptr), plat::kEPointer);
  int32_t code = -1;
  oneCall_->GetErrorCode(&code);
  EXPECT_EQ(code, 0);  // Hash of "" would have left 5005
}

}  // namespace
}  // namespace fw
