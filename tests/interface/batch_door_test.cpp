// The batch at the automation door: IFWBatchSign beside an unchanged
// IFWCapi2, every form a list of texts takes (SAFEARRAY of strings or of
// variants, by reference, a script array), the result array, and the site
// check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/batch_sign.h"
#include "interface/fwcapi2.h"
#include "interface/identity.h"
#include "interface/method_table.h"
#include "interface/type_info.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/registry/registry.h"
#include "support/bstr_text.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::Variant;
using test::U;
using test::W;

// Lets std::unique_ptr hold a COM reference: the deleter gives the reference back with Release
// instead of deleting the object. unique_ptr does not call it for a null pointer, so an unset Ptr
// needs no check.
struct ComRelease {
  void operator()(plat::IUnknown* p) const { p->Release(); }
};
template <typename T>
using Ptr = std::unique_ptr<T, ComRelease>;

// Hands the string's ownership to the variant through release(), so whoever ends up with the
// variant has to clear it. Call does that for its arguments.
Variant Str(const std::string& utf8) {
  Variant v;
  v.vt = plat::kVtBstr;
  v.bstrVal = W(utf8).release();
  return v;
}

Variant Int(int32_t i) {
  Variant v;
  v.vt = plat::kVtI4;
  v.lVal = i;
  return v;
}

// A SAFEARRAY of strings, or of variants holding `items`, with lower bound 1
// (the bound does not matter).
Variant StringArray(const std::vector<std::string>& texts) {
  // An empty `texts` still makes an array, one with zero elements, which is how the "an empty
  // array" case below is built.
  plat::SafeArray* psa =
      SafeArrayCreateVector(plat::kVtBstr, 1, static_cast<uint32_t>(texts.size()));
  void* data = nullptr;
  plat::SafeArrayAccessData(psa, &data);
  // Each BSTR is released into its slot, so the array owns the strings and clearing the array's
  // variant frees them.
  for (size_t i = 0; i < texts.size(); ++i) static_cast<BSTR*>(data)[i] = W(texts[i]).release();
  plat::SafeArrayUnaccessData(psa);
  Variant v;
  v.vt = plat::kVtArray | plat::kVtBstr;
  v.parray = psa;
  return v;
}

// Builds an array that takes over what `items` hold, so the caller clears the returned variant and
// not the items. An object put in as an element therefore needs a reference of its own, which the
// array gives back when it is destroyed.
Variant VariantArray(std::vector<Variant> items) {
  plat::SafeArray* psa =
      SafeArrayCreateVector(plat::kVtVariant, 1, static_cast<uint32_t>(items.size()));
  void* data = nullptr;
  plat::SafeArrayAccessData(psa, &data);
  for (size_t i = 0; i < items.size(); ++i) static_cast<Variant*>(data)[i] = items[i];
  plat::SafeArrayUnaccessData(psa);
  Variant v;
  v.vt = plat::kVtArray | plat::kVtVariant;
  v.parray = psa;
  return v;
}

// ScriptArray is what a page's JScript passes for an array: an object with
// "length" and the members "0", "1", ...; it counts the members read.
class ScriptArray final : public plat::IDispatch {
 public:
  // `length` may exceed the number of items. With no items and a length of 1000, Invoke makes up
  // "order 0" to "order 999", so a long list costs no setup. SIZE_MAX means "as many as there are
  // items".
  explicit ScriptArray(std::vector<std::string> items, size_t length = SIZE_MAX)
      : items_(std::move(items)), length_(length == SIZE_MAX ? items_.size() : length) {}
  HRESULT FW_STDCALL QueryInterface(const plat::Iid& riid, void** ppv) override {
    if (riid != plat::kIidUnknown && riid != plat::kIidDispatch) return plat::kENoInterface;
    *ppv = this;
    AddRef();
    return plat::kSOk;
  }
  uint32_t FW_STDCALL AddRef() override { return ++refs_; }
  // Counts but does not delete, because the tests keep these objects on the stack. The count
  // starts at 1 for the test itself, so a final count of 1 shows that the callee gave back every
  // reference it took.
  uint32_t FW_STDCALL Release() override { return --refs_; }
  HRESULT FW_STDCALL GetTypeInfoCount(uint32_t* n) override {
    *n = 0;
    return plat::kSOk;
  }
  HRESULT FW_STDCALL GetTypeInfo(uint32_t, plat::Lcid, plat::ITypeInfo**) override {
    return plat::kENotImpl;
  }
  HRESULT FW_STDCALL GetIDsOfNames(const plat::Iid&, OLECHAR** names, uint32_t, plat::Lcid,
                                   plat::DispId* ids) override {
    const std::string name = plat::WideToUtf8(names[0]);
    // "length" gets id 0 and element i gets i + 1, so the two cannot collide: "0" becomes 1 and
    // "2" becomes 3. Invoke undoes the shift.
    if (name == "length") {
      *ids = 0;
      return plat::kSOk;
    }
    // Any name but "length" has to be a decimal number, since std::stoul throws on other text.
    const size_t i = std::stoul(name);
    if (i >= length_) return plat::kDispEUnknownName;
    *ids = static_cast<plat::DispId>(i + 1);
    return plat::kSOk;
  }
  HRESULT FW_STDCALL Invoke(plat::DispId id, const plat::Iid&, plat::Lcid, uint16_t,
                            plat::DispParams*, Variant* result, plat::ExcepInfo*,
                            uint32_t*) override {
    if (id == 0) {
      *result = Int(static_cast<int32_t>(length_));
      return plat::kSOk;
    }
    // Reading "length" returned earlier and is not counted, so read_ holds the number of element
    // reads alone.
    ++read_;
    const size_t i = static_cast<size_t>(id - 1);
    *result = Str(i < items_.size() ? items_[i] : "order " + std::to_string(i));
    return plat::kSOk;
  }
  size_t read() const { return read_; }
  uint32_t refs() const { return refs_; }

 private:
  // Must stay declared before length_: members are initialised in this order, and length_ may take
  // its value from items_.size() after the move.
  std::vector<std::string> items_;
  size_t length_;
  size_t read_ = 0;
  uint32_t refs_ = 1;
};

// Gives each test a fresh control, held by its IFWCapi2 interface, on top of the data root that
// the base class provides.
class BatchDoorTest : public test::DataRootTest {
 protected:
  BatchDoorTest() {
    void* p = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and a constructor
    // does not allow that. The helpers below that return a value are bound in the same way.
    EXPECT_EQ(FWCapi2::Create(kIidIFWCapi2, &p), plat::kSOk);
    control_.reset(static_cast<IFWCapi2*>(p));
  }
  ~BatchDoorTest() override {
    // Members are destroyed after this body has run, so without the explicit reset the control
    // would still be alive when the databases are closed.
    control_.reset();
    plat::Database::CloseAllForTesting();
  }

  // Imports a PFX and selects a signer from it for the control. The fatal assertions leave this
  // helper only, so a test that calls it goes on after a failure here.
  void SelectStoreSigner() {
    test::PfxFixtures& fx = test::PfxFixtures::Get();
    fx.Modern();
    // Starts at a value that is not success, so a call that fails to write its result cannot pass
    // the check for 0.
    int32_t rc = -1;
    ASSERT_EQ(control_->ImportPfxToIE(W(fx.dir()).get(), W("modern.pfx").get(), W("secret").get(),
                                      0, 0, &rc),
              plat::kSOk);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(control_->SelectSigner(W("").get(), 0x102, 0x80, &rc), plat::kSOk);
    ASSERT_EQ(rc, 0);
  }

  // Calls a method by name through `disp`, as a page's script does.
  HRESULT Call(plat::IDispatch* disp, const char* name, std::vector<Variant> args,
               Variant* result) {
    std::u16string wide = plat::Utf8ToWide(name);
    OLECHAR* names[] = {wide.data()};
    plat::DispId id = 0;
    HRESULT hr = disp->GetIDsOfNames(plat::kIidNull, names, 1, 0, &id);
    if (hr == plat::kSOk) {
      // DISPPARAMS holds arguments last to first. For SignPkcs7Batch(texts, flags), rgvarg[0] is
      // the flags and rgvarg[1] the texts.
      std::vector<Variant> reversed(args.rbegin(), args.rend());
      plat::DispParams p;
      p.rgvarg = reversed.data();
      p.cArgs = static_cast<uint32_t>(reversed.size());
      hr = disp->Invoke(id, plat::kIidNull, 0, plat::kDispatchMethod, &p, result, nullptr, nullptr);
    }
    // Runs whether or not the name was found, so Call takes over its arguments in both cases. A
    // caller that still needs a value afterwards must not pass it here.
    for (Variant& v : args) plat::VariantClear(&v);
    return hr;
  }

  int32_t ErrorCode() {
    int32_t code = 0;
    control_->GetErrorCode(&code);
    return code;
  }
  // Goes through the control's dispatch by name, since the method is not one of IFWCapi2's own.
  int32_t ErrorIndex() {
    Variant r;
    EXPECT_EQ(Call(control_.get(), "GetBatchErrorIndex", {}, &r), plat::kSOk);
    return r.lVal;
  }

  // The texts of a result array (VT_ARRAY | VT_BSTR from 0); clears it.
  static std::vector<std::string> Texts(Variant* result) {
    EXPECT_EQ(result->vt, plat::kVtArray | plat::kVtBstr);
    std::vector<std::string> out;
    // The expectation above does not stop the function, and parray means nothing for another type,
    // so the elements must not be touched. An empty return can thus also mean a wrong type, but
    // then the test has already failed.
    if (result->vt != (plat::kVtArray | plat::kVtBstr)) return out;
    int32_t lower = -1;
    EXPECT_EQ(SafeArrayGetLBound(result->parray, 1, &lower), plat::kSOk);
    EXPECT_EQ(lower, 0);
    void* data = nullptr;
    SafeArrayAccessData(result->parray, &data);
    for (uint32_t i = 0; i < result->parray->rgsabound[0].cElements; ++i) {
      out.push_back(plat::WideToUtf8(std::u16string_view(static_cast<BSTR*>(data)[i])));
    }
    SafeArrayUnaccessData(result->parray);
    plat::VariantClear(result);
    return out;
  }

  // Signs one text through the virtual table with flags 0, the same flags the batch is given, so
  // the two results can be compared.
  std::string Single(const std::string& text) {
    BSTR r = nullptr;
    control_->SignPkcs7(W(text).get(), 0, &r);
    plat::Bstr owned(r);
    return U(owned);
  }

  Ptr<IFWCapi2> control_;
};

// Signs the orders one by one, then as a batch in six forms, by dispatch and by virtual table.
// Comparing the outputs directly requires that signing the same text twice with this signer gives
// the same result.
TEST_F(BatchDoorTest, EveryFormOfTheTextsGivesTheSingleSignatures) {
  SelectStoreSigner();
  const std::vector<std::string> orders = {"BUY 2330 x1000", "委託賣出 2317 2000 股", "2454"};
  std::vector<std::string> singles;
  for (const std::string& o : orders) singles.push_back(Single(o));

  ScriptArray script(orders);
  Variant inner = VariantArray({Str(orders[0]), Str(orders[1]), Int(2454)});  // a number is text
  Variant byRefVariant;
  byRefVariant.vt = plat::kVtVariant | plat::kVtByRef;
  // The by-reference variants point into `inner`, `strings` and `scriptPtr`. Those must stay alive
  // and uncleared until the loop is done, and the pointing variants own nothing to clear.
  byRefVariant.pvarVal = &inner;
  Variant strings = StringArray(orders);
  Variant byRefArray;
  byRefArray.vt = plat::kVtArray | plat::kVtBstr | plat::kVtByRef;
  byRefArray.pparray = &strings.parray;
  plat::IDispatch* scriptPtr = &script;
  Variant byRefScript;
  byRefScript.vt = plat::kVtDispatch | plat::kVtByRef;
  byRefScript.ppdispVal = &scriptPtr;

  struct Form {
    const char* what;
    Variant texts;  // the callee never owns it
  };
  Variant scriptVar;
  scriptVar.vt = plat::kVtDispatch;
  scriptVar.pdispVal = &script;
  const Form forms[] = {
      {"SAFEARRAY of strings", strings},
      {"SAFEARRAY of variants", inner},
      {"a variant by reference", byRefVariant},
      {"an array by reference", byRefArray},
      {"a script array", scriptVar},
      {"a script array by reference", byRefScript},
  };
  Ptr<IFWBatchSign> batch;
  {
    void* p = nullptr;
    ASSERT_EQ(control_->QueryInterface(kIidIFWBatchSign, &p), plat::kSOk);
    batch.reset(static_cast<IFWBatchSign*>(p));
  }
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    // Through the control's own dispatch, as a page's script calls it.
    Variant arg = f.texts;
    plat::Variant result;
    // The dispatch call is written out here because Call clears its arguments, which would destroy
    // arrays that later forms and the second call still use.
    std::vector<Variant> args = {Variant(), Int(0)};
    args[0] = arg;
    {
      std::u16string wide = u"SignPkcs7Batch";
      OLECHAR* names[] = {wide.data()};
      plat::DispId id = 0;
      ASSERT_EQ(control_->GetIDsOfNames(plat::kIidNull, names, 1, 0, &id), plat::kSOk);
      EXPECT_EQ(id, 200);
      std::vector<Variant> reversed(args.rbegin(), args.rend());
      plat::DispParams p;
      p.rgvarg = reversed.data();
      p.cArgs = 2;
      ASSERT_EQ(control_->Invoke(id, plat::kIidNull, 0, plat::kDispatchMethod, &p, &result, nullptr,
                                 nullptr),
                plat::kSOk);
    }
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(Texts(&result), singles);
    // Through IFWBatchSign's virtual table.
    ASSERT_EQ(batch->SignPkcs7Batch(f.texts, 0, &result), plat::kSOk);
    EXPECT_EQ(Texts(&result), singles);
  }
  EXPECT_EQ(script.refs(), 1u);  // read, never kept
  plat::VariantClear(&inner);
  plat::VariantClear(&strings);
}

// Each case goes through the control's dispatch and is judged by error code, error index and an
// empty result array. With no signer selected, 5067 shows that the list itself was accepted.
TEST_F(BatchDoorTest, WhatIsNoListOfTextsGives5005AndNamesTheElement) {
  // No signer: a list that reads well gets as far as the signer (5067).
  ScriptArray thousand({}, 1000);
  ScriptArray fine({"a", "b"});
  ScriptArray object({"a"});  // stands in as an element that is no text
  Variant objectVar;
  objectVar.vt = plat::kVtDispatch;
  objectVar.pdispVal = &object;
  // The reference that the array element will hand back: Call clears the array, and that releases
  // the object in it.
  object.AddRef();
  struct Case {
    const char* what;
    Variant texts;
    int32_t code;
    int32_t index;
  };
  Variant thousandVar, fineVar;
  thousandVar.vt = fineVar.vt = plat::kVtDispatch;
  thousandVar.pdispVal = &thousand;
  fineVar.pdispVal = &fine;
  // Call releases these two objects when it clears its arguments, so each needs one more reference
  // beforehand.
  thousand.AddRef();
  fine.AddRef();
  Case cases[] = {
      {"a number", Int(7), 5005, -1},
      {"one string", Str("BUY 2330"), 5005, -1},
      {"an empty array", StringArray({}), 5005, -1},
      {"an object among the texts", VariantArray({Str("a"), objectVar, Str("c")}), 5005, 1},
      {"1000 script elements", thousandVar, 5005, -1},
      {"an empty text", StringArray({"a", ""}), 5005, 1},
      {"a good script array", fineVar, 5067, -1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant result;
    // The call itself reports success even for a refused list; the refusal shows in the error
    // code.
    EXPECT_EQ(Call(control_.get(), "SignPkcs7Batch", {c.texts, Int(0x8000)}, &result), plat::kSOk);
    EXPECT_EQ(ErrorCode(), c.code);
    // Faults of the list as a whole give -1. A faulty element gives its position counted from 0:
    // in {"a", ""} the empty text is 1, although the SAFEARRAY's own subscript for it is 2.
    EXPECT_EQ(ErrorIndex(), c.index);
    EXPECT_TRUE(Texts(&result).empty());
  }
  // Reading stops one past what a batch may hold.
  EXPECT_EQ(thousand.read(), kBatchReadLimit);
}

// Checks that the batch is an added interface: IFWCapi2's table and type information do not
// contain it, while IFWBatchSign carries its own description and dispatch.
TEST_F(BatchDoorTest, IFWCapi2StaysAsItWasAndTheBatchDescribesItself) {
  EXPECT_EQ(Methods().size(), 63u);
  std::u16string wide = u"SignPkcs7Batch";
  OLECHAR* names[] = {wide.data()};
  plat::DispId id = 0;
  EXPECT_EQ(InterfaceTypeInfo()->GetIDsOfNames(names, 1, &id), plat::kDispEUnknownName);

  void* p = nullptr;
  ASSERT_EQ(control_->QueryInterface(kIidIFWBatchSign, &p), plat::kSOk);
  Ptr<IFWBatchSign> batch(static_cast<IFWBatchSign*>(p));
  plat::ITypeInfo* info = nullptr;
  ASSERT_EQ(batch->GetTypeInfo(0, 0, &info), plat::kSOk);
  plat::TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), plat::kSOk);
  EXPECT_EQ(attr->guid, kIidIFWBatchSign);
  EXPECT_EQ(attr->cFuncs, 2);
  // A TypeAttr or FuncDesc belongs to the type information and goes back through the matching
  // Release call.
  info->ReleaseTypeAttr(attr);
  plat::FuncDesc* desc = nullptr;
  ASSERT_EQ(info->GetFuncDesc(0, &desc), plat::kSOk);
  EXPECT_EQ(desc->memid, 200);
  ASSERT_EQ(desc->cParams, 2);
  EXPECT_EQ(desc->lprgelemdescParam[0].tdesc.vt, plat::kVtVariant);
  EXPECT_EQ(desc->lprgelemdescParam[1].tdesc.vt, plat::kVtI4);
  EXPECT_EQ(desc->elemdescFunc.tdesc.vt, plat::kVtVariant);
  info->ReleaseFuncDesc(desc);
  BSTR name = nullptr;
  ASSERT_EQ(info->GetDocumentation(plat::kMemberIdNil, &name, nullptr, nullptr, nullptr),
            plat::kSOk);
  EXPECT_EQ(U(plat::Bstr(name)), "IFWBatchSign");
  info->Release();
  // Its own dispatch knows its own names only.
  std::u16string port = u"GetPortEx";
  OLECHAR* portNames[] = {port.data()};
  EXPECT_EQ(batch->GetIDsOfNames(plat::kIidNull, portNames, 1, 0, &id), plat::kDispEUnknownName);
  EXPECT_EQ(batch->GetIDsOfNames(plat::kIidNull, names, 1, 0, &id), plat::kSOk);
  EXPECT_EQ(id, 200);
  // One object: the part answers the control's other interfaces.
  ASSERT_EQ(batch->QueryInterface(kIidIFWCapi2, &p), plat::kSOk);
  EXPECT_EQ(p, control_.get());
  // Gives back the reference from the QueryInterface above; the fixture's own reference stays with
  // control_.
  static_cast<IFWCapi2*>(p)->Release();
}

// Sets an origin that the site check refuses, then shows that signing fails with 5906 and an empty
// array while the error index can still be read.
TEST_F(BatchDoorTest, APageOffTheAllowListSignsNothingButReadsTheIndex) {
  void* p = nullptr;
  ASSERT_EQ(control_->QueryInterface(kIidFWSiteOrigin, &p), plat::kSOk);
  Ptr<IFWSiteOrigin> site(static_cast<IFWSiteOrigin*>(p));
  ASSERT_EQ(site->SetSiteOrigin(W("https://evil.example").get()), plat::kSOk);
  Variant result;
  EXPECT_EQ(Call(control_.get(), "SignPkcs7Batch", {StringArray({"a"}), Int(0)}, &result),
            plat::kSOk);
  EXPECT_EQ(ErrorCode(), 5906);
  EXPECT_TRUE(Texts(&result).empty());
  EXPECT_EQ(ErrorIndex(), -1);
  // Asked a second time because reading the index came between: that call must leave the recorded
  // error as it was.
  EXPECT_EQ(ErrorCode(), 5906);
}

}  // namespace
}  // namespace fw
