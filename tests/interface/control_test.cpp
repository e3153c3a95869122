/*
 * Exercises the control as a COM object: identity, aggregation, safety options, type information,
 * embedding interfaces and the lifetime of its library. Most tests create the control in process
 * through NewControl and hold interfaces in Ref, which releases them at the end of the scope. The
 * class factory test instead loads the shared library through Server and calls its exported entry
 * points. Several checks depend on exact reference and lock counts, so the order of the releases
 * is part of what is tested.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "interface/com_server.h"
#include "interface/fwcapi2.h"
#include "interface/identity.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/ole/ole.h"
#include "platform/ole/typeinfo.h"
#include "support/test_env.h"

namespace fw {
namespace {

// Owns one COM reference and can be moved but not copied, so a reference is not released twice. A
// test that calls Release by hand must set `p` to null afterwards, or the destructor releases it
// again.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(void* v) : p(static_cast<T*>(v)) {}
  // Emptying the source keeps its destructor from releasing the reference that has just moved
  // here.
  Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  // Exposes the raw pointer for an out parameter without releasing what it held, so `p` has to be
  // null before the call.
  void** out() { return reinterpret_cast<void**>(&p); }
};

class ControlTest : public test::DataRootTest {
 protected:
  ~ControlTest() override { plat::Database::CloseAllForTesting(); }

  static Ref<IFWCapi2> NewControl() {
    Ref<IFWCapi2> c;
    EXPECT_EQ(FWCapi2::Create(kIidIFWCapi2, c.out()), plat::kSOk);
    return c;
  }
};

// Takes ownership of the BSTR and frees it on return, so a string can be passed here once only.
// This is why the tests can reuse `name` and `doc` for the next call.
std::string U(BSTR b) {
  plat::Bstr owned(b);
  return plat::WideToUtf8(owned.view());
}

// The identity of an object: its IUnknown.
void* Identity(plat::IUnknown* p) {
  void* u = nullptr;
  EXPECT_EQ(p->QueryInterface(plat::kIidUnknown, &u), plat::kSOk);
  // The reference is dropped at once, so the returned pointer serves for comparison only, while
  // the caller keeps the object alive by another reference.
  static_cast<plat::IUnknown*>(u)->Release();
  return u;
}

// Asks for each interface in the map and checks that all of them lead back to the same IUnknown,
// which is COM's rule for being one object. Four others must be refused.
TEST_F(ControlTest, AnswersTheInterfaceMapAndNothingElse) {
  const plat::Iid* answered[] = {&kIidIFWCapi2,
                                 &plat::kIidDispatch,
                                 &plat::kIidViewObjectEx,
                                 &plat::kIidViewObject2,
                                 &plat::kIidViewObject,
                                 &plat::kIidOleInPlaceObjectWindowless,
                                 &plat::kIidOleInPlaceObject,
                                 &plat::kIidOleWindow,
                                 &plat::kIidOleInPlaceActiveObject,
                                 &plat::kIidOleControl,
                                 &plat::kIidOleObject,
                                 &plat::kIidPersistStreamInit,
                                 &plat::kIidPersist,
                                 &plat::kIidSpecifyPropertyPages,
                                 &plat::kIidQuickActivate,
                                 &plat::kIidPersistStorage,
                                 &plat::kIidDataObject,
                                 &plat::kIidProvideClassInfo,
                                 &plat::kIidProvideClassInfo2,
                                 &plat::kIidObjectSafety,
                                 &kIidFWSiteOrigin};
  auto c = NewControl();
  void* self = Identity(c.p);
  for (const plat::Iid* iid : answered) {
    Ref<plat::IUnknown> p;
    ASSERT_EQ(c->QueryInterface(*iid, p.out()), plat::kSOk) << plat::GuidToString(*iid);
    EXPECT_EQ(Identity(p.p), self) << plat::GuidToString(*iid);
  }
  for (const plat::Iid* iid : {&plat::kIidPersistPropertyBag, &plat::kIidConnectionPointContainer,
                               &plat::kIidObjectWithSite, &plat::kIidClassFactory}) {
    // Starts as a non-null value so that the check below proves the refusal wrote null, and not
    // that the pointer was null all along.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->QueryInterface(*iid, &p), plat::kENoInterface);
    EXPECT_EQ(p, nullptr);
  }
}

// An outer object that aggregates the control and counts what reaches it.
class Outer final : public plat::IUnknown {
 public:
  // Answers IUnknown itself, which makes this object the identity of the aggregate, and passes
  // other requests to the inner object. `inner` must be set before such a request arrives.
  HRESULT FW_STDCALL QueryInterface(const plat::Iid& riid, void** ppv) override {
    ++queries;
    if (riid == plat::kIidUnknown) {
      *ppv = this;
      AddRef();
      return plat::kSOk;
    }
    return inner->QueryInterface(riid, ppv);
  }
  uint32_t FW_STDCALL AddRef() override { return ++refs; }
  // Counts without deleting, because the tests keep this object on the stack.
  uint32_t FW_STDCALL Release() override { return --refs; }
  // The control's own, non-delegating IUnknown. This class does not release it; the test that set
  // it does.
  plat::IUnknown* inner = nullptr;
  uint32_t refs = 1;
  int queries = 0;
};

// Follows one aggregated control from creation to destruction. The outer count goes 1, 2 with the
// IFWCapi2 pointer, 3 with the IUnknown pointer, then back to 2 and 1 as they are released.
TEST_F(ControlTest, AggregationAsksForIUnknownAndDelegatesEverythingElse) {
  const int32_t before = FWCapi2::LiveObjects();
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // While aggregating, a request for any interface but IUnknown is refused, as the outer object
  // needs the inner unknown to control the part. The refusal must also leave no half-made object
  // behind, hence the live count.
  EXPECT_EQ(FWCapi2::CreateInstance(&outer, kIidIFWCapi2, &p), plat::kClassENoAggregation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(FWCapi2::LiveObjects(), before);

  ASSERT_EQ(FWCapi2::CreateInstance(&outer, plat::kIidUnknown, &p), plat::kSOk);
  outer.inner = static_cast<plat::IUnknown*>(p);
  EXPECT_EQ(outer.refs, 1u);  // the control never counts its outer object
  void* q = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(kIidIFWCapi2, &q), plat::kSOk);
  auto* control = static_cast<IFWCapi2*>(q);
  EXPECT_EQ(outer.refs, 2u);  // the reference handed out is the outer object's
  void* u = nullptr;
  ASSERT_EQ(control->QueryInterface(plat::kIidUnknown, &u), plat::kSOk);
  EXPECT_EQ(u, &outer);  // identity is the outer object's
  // One query reached the outer object: the one made through the control's interface. The earlier
  // one went to the inner unknown directly and did not pass through here.
  EXPECT_EQ(outer.queries, 1);
  static_cast<plat::IUnknown*>(u)->Release();
  int32_t port = 0;
  control->GetPortEx(&port);
  EXPECT_EQ(port, 65537);
  control->Release();
  EXPECT_EQ(outer.refs, 1u);
  // Releasing the IFWCapi2 pointer lowered the outer count and not the control's own, so the
  // control is still alive.
  EXPECT_EQ(FWCapi2::LiveObjects(), before + 1);
  EXPECT_EQ(outer.inner->Release(), 0u);  // the inner unknown owns the object's life
  EXPECT_EQ(FWCapi2::LiveObjects(), before);
}

// Checks the answers of IObjectSafety first on an untouched object, then through a chain of
// settings, and finally that the bits belong to one object.
TEST_F(ControlTest, SafetyOptionsAnswerAndRecordTheirBits) {
  struct Get {
    const plat::Iid* iid;
    HRESULT hr;
    uint32_t supported;
  };
  auto c = NewControl();
  Ref<plat::IObjectSafety> safety;
  ASSERT_EQ(c->QueryInterface(plat::kIidObjectSafety, safety.out()), plat::kSOk);
  for (const Get& g :
       {Get{&plat::kIidDispatch, plat::kSOk, 1}, Get{&plat::kIidPersistStreamInit, plat::kSOk, 2},
        Get{&plat::kIidPersistStorage, plat::kSOk, 2},
        Get{&plat::kIidPersistPropertyBag, plat::kENoInterface, 0},
        Get{&kIidIFWCapi2, plat::kEFail, 0}, Get{&plat::kIidOleObject, plat::kEFail, 0}}) {
    // Both start at 9, so the zeros expected for refused interfaces prove that the outputs are
    // written on failure too.
    uint32_t supported = 9, enabled = 9;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(*g.iid, &supported, &enabled), g.hr)
        << plat::GuidToString(*g.iid);
    EXPECT_EQ(supported, g.supported);
    EXPECT_EQ(enabled, 0u);
  }

  // One object, step by step: the answer and the bits recorded after it.
  struct Set {
    const plat::Iid* iid;
    uint32_t mask, enabled;
    HRESULT hr;
    uint32_t bits;
  };
  // The recorded bits are not reachable through the interface, so the test casts to the class.
  auto* obj = static_cast<FWCapi2*>(c.p);
  // The rows depend on each other and must keep their order. The bits that are added equal mask &
  // enabled: mask 1 with enabled 2 gives 0 and leaves 3 as it was. IDispatch succeeds once bit 1
  // is recorded, even by an earlier row. An interface the object does not have records nothing.
  for (const Set& s : {
           Set{&plat::kIidDispatch, 0, 1, plat::kEFail, 0},
           Set{&plat::kIidDispatch, 1, 0, plat::kEFail, 0},
           Set{&plat::kIidPersistPropertyBag, 2, 2, plat::kENoInterface, 0},
           Set{&plat::kIidDispatch, 2, 2, plat::kEFail, 2},  // not bit 1, yet bit 2 is kept
           Set{&plat::kIidPersistStorage, 2, 2, plat::kSOk, 2},
           Set{&kIidIFWCapi2, 1, 1, plat::kEFail, 3},      // recorded even for another interface
           Set{&plat::kIidDispatch, 1, 2, plat::kSOk, 3},  // adds nothing, bit 1 already set
           Set{&plat::kIidPersistStreamInit, 3, 3, plat::kSOk, 3},
       }) {
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(*s.iid, s.mask, s.enabled), s.hr)
        << plat::GuidToString(*s.iid) << " " << s.mask << "/" << s.enabled;
    EXPECT_EQ(obj->safetyOptions(), s.bits);
  }
  uint32_t supported = 0, enabled = 0;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(plat::kIidDispatch, &supported, &enabled),
            plat::kSOk);
  // The object now holds 3, but each interface reports only the part it supports: 1 for IDispatch
  // and 2 for IPersistStreamInit.
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(plat::kIidPersistStreamInit, &supported, &enabled),
            plat::kSOk);
  EXPECT_EQ(enabled, 2u);
  // Another object starts with no bits.
  auto other = NewControl();
  EXPECT_EQ(static_cast<FWCapi2*>(other.p)->safetyOptions(), 0u);
}

// Reads the type information as a client would: first the interface, then the class that
// implements it, then a call made through the description.
TEST_F(ControlTest, TypeInformationDescribesTheInterfaceAndTheClass) {
  auto c = NewControl();
  uint32_t count = 0;
  ASSERT_EQ(c->GetTypeInfoCount(&count), plat::kSOk);
  EXPECT_EQ(count, 1u);
  Ref<plat::ITypeInfo> bad;
  EXPECT_EQ(c->GetTypeInfo(1, 0, &bad.p), plat::kDispEBadIndex);
  Ref<plat::ITypeInfo> info;
  ASSERT_EQ(c->GetTypeInfo(0, 0x409, &info.p), plat::kSOk);
  plat::TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), plat::kSOk);
  EXPECT_EQ(attr->guid, kIidIFWCapi2);
  EXPECT_EQ(attr->typekind, plat::kTkindDispatch);
  EXPECT_EQ(attr->cFuncs, 63);
  EXPECT_NE(attr->wTypeFlags & plat::kTypeFlagDual, 0);
  info->ReleaseTypeAttr(attr);

  // ChangePfxPasswdEx: five strings... as its parameters say.
  plat::FuncDesc* desc = nullptr;
  // The function is found by its member id, not its position, so without this flag the loop could
  // end with none of the inner checks having run.
  bool seen = false;
  for (uint32_t i = 0; i < 63; ++i) {
    ASSERT_EQ(info->GetFuncDesc(i, &desc), plat::kSOk);
    if (desc->memid == 53) {
      seen = true;
      ASSERT_EQ(desc->cParams, 6);
      // Four strings followed by two 32-bit integers, in the order of declaration. The 32-bit
      // integer return type is checked separately below.
      const uint16_t want[] = {plat::kVtBstr, plat::kVtBstr, plat::kVtBstr,
                               plat::kVtBstr, plat::kVtI4,   plat::kVtI4};
      for (int k = 0; k < 6; ++k) EXPECT_EQ(desc->lprgelemdescParam[k].tdesc.vt, want[k]);
      EXPECT_EQ(desc->elemdescFunc.tdesc.vt, plat::kVtI4);
    }
    // Runs for every function and not just the one that matched, since each GetFuncDesc needs its
    // own release.
    info->ReleaseFuncDesc(desc);
  }
  EXPECT_TRUE(seen);
  BSTR names[4] = {};
  uint32_t got = 0;
  ASSERT_EQ(info->GetNames(30, names, 4, &got), plat::kSOk);
  // There is room for four names but three come back: the method's own name first, then its two
  // parameters.
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(U(names[0]), "Hash");
  EXPECT_EQ(U(names[1]), "strPlainText");
  EXPECT_EQ(U(names[2]), "dwFlags");
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(plat::kMemberIdNil, &name, &doc, nullptr, nullptr), plat::kSOk);
  EXPECT_EQ(U(name), "IFWCapi2");
  EXPECT_EQ(U(doc), "FenwickATLv2 安控元件組 CAPI 版 4.2 Interface");

  // The class, as IProvideClassInfo gives it.
  Ref<plat::IProvideClassInfo2> pci;
  ASSERT_EQ(c->QueryInterface(plat::kIidProvideClassInfo2, pci.out()), plat::kSOk);
  Ref<plat::ITypeInfo> cls;
  ASSERT_EQ(pci->GetClassInfo(&cls.p), plat::kSOk);
  ASSERT_EQ(cls->GetTypeAttr(&attr), plat::kSOk);
  EXPECT_EQ(attr->guid, kClsidFWCapi2);
  EXPECT_EQ(attr->typekind, plat::kTkindCoclass);
  EXPECT_EQ(attr->cImplTypes, 2);  // IFWCapi2, the default, and IFWBatchSign
  cls->ReleaseTypeAttr(attr);
  ASSERT_EQ(cls->GetDocumentation(plat::kMemberIdNil, &name, &doc, nullptr, nullptr), plat::kSOk);
  EXPECT_EQ(U(name), "FWCapi2");
  EXPECT_EQ(U(doc), "FenwickATLv2 安控元件組 CAPI 版 4.2 Class");
  uint32_t href = 9;
  // Implemented type 0 is the default interface. The call gives a handle, which GetRefTypeInfo
  // turns into type information.
  ASSERT_EQ(cls->GetRefTypeOfImplType(0, &href), plat::kSOk);
  Ref<plat::ITypeInfo> impl;
  ASSERT_EQ(cls->GetRefTypeInfo(href, &impl.p), plat::kSOk);
  // The same pointer, not merely an equal description: the class and the control hand out one
  // shared object.
  EXPECT_EQ(impl.p, info.p);
  plat::Guid source{};
  // The class names no default event interface, so this request has nothing to return.
  EXPECT_EQ(pci->GetGUID(plat::kGuidKindDefaultSourceDispIid, &source), plat::kEFail);

  // Dispatch goes through this description; interfaces other than IID_NULL are refused.
  std::u16string n = u"GetPortEx";
  OLECHAR* ns[] = {n.data()};
  plat::DispId id = 0;
  EXPECT_EQ(c->GetIDsOfNames(kIidIFWCapi2, ns, 1, 0, &id), plat::kDispEUnknownInterface);
  ASSERT_EQ(c->GetIDsOfNames(plat::kIidNull, ns, 1, 0, &id), plat::kSOk);
  plat::Variant r;
  plat::DispParams none;
  EXPECT_EQ(c->Invoke(id, kIidIFWCapi2, 0, plat::kDispatchMethod, &none, &r, nullptr, nullptr),
            plat::kDispEUnknownInterface);
  // Calls through the type information with the control as the instance. The id came from the
  // control's own GetIDsOfNames, so both must number the methods alike.
  ASSERT_EQ(info->Invoke(c.p, id, plat::kDispatchMethod, &none, &r, nullptr, nullptr), plat::kSOk);
  EXPECT_EQ(r.lVal, 65537);
}

// Walks through the interfaces a container uses to embed a control and pins the fixed answers that
// it gets.
TEST_F(ControlTest, EmbeddingInterfacesGiveTheStockAnswers) {
  auto c = NewControl();
  Ref<plat::IOleObject> ole;
  ASSERT_EQ(c->QueryInterface(plat::kIidOleObject, ole.out()), plat::kSOk);
  uint32_t misc = 0;
  EXPECT_EQ(ole->GetMiscStatus(plat::kDvAspectContent, &misc), plat::kSOk);
  EXPECT_EQ(misc, 131473u);
  plat::Clsid clsid{};
  EXPECT_EQ(ole->GetUserClassID(&clsid), plat::kSOk);
  EXPECT_EQ(clsid, kClsidFWCapi2);
  plat::SizeL size{100, 200}, back;
  EXPECT_EQ(ole->SetExtent(plat::kDvAspectContent, &size), plat::kSOk);
  EXPECT_EQ(ole->GetExtent(plat::kDvAspectContent, &back), plat::kSOk);
  EXPECT_EQ(back.cx, 100);
  // An extent is accepted for the content aspect, but aspect 4 is refused with the error for an
  // unsupported aspect.
  EXPECT_EQ(ole->SetExtent(4, &size), plat::kDvEDvAspect);
  Ref<plat::IOleWindow> window;
  ASSERT_EQ(c->QueryInterface(plat::kIidOleWindow, window.out()), plat::kSOk);
  plat::Hwnd hwnd = reinterpret_cast<plat::Hwnd>(1);
  EXPECT_EQ(window->GetWindow(&hwnd), plat::kEFail);  // windowless
  EXPECT_EQ(hwnd, nullptr);
  Ref<plat::ISpecifyPropertyPages> pages;
  ASSERT_EQ(c->QueryInterface(plat::kIidSpecifyPropertyPages, pages.out()), plat::kSOk);
  // The count starts at 7 so that the expected 0 must have been written by the call. With no pages
  // there is no array to free.
  plat::CaUuid list{7, nullptr};
  EXPECT_EQ(pages->GetPages(&list), plat::kSOk);
  EXPECT_EQ(list.cElems, 0u);
  Ref<plat::IPersistStreamInit> persist;
  ASSERT_EQ(c->QueryInterface(plat::kIidPersistStreamInit, persist.out()), plat::kSOk);
  EXPECT_EQ(persist->IsDirty(), plat::kSFalse);
  EXPECT_EQ(persist->InitNew(), plat::kSOk);
  Ref<plat::IQuickActivate> quick;
  ASSERT_EQ(c->QueryInterface(plat::kIidQuickActivate, quick.out()), plat::kSOk);
  plat::QaContainer container;
  // The caller states the structure's size before the call, as COM structures with a cbSize member
  // require.
  container.cbSize = sizeof container;
  plat::QaControl control;
  EXPECT_EQ(quick->QuickActivate(&container, &control), plat::kSOk);
  // The same value that GetMiscStatus gave above, so the quick path and the ordinary one must
  // agree.
  EXPECT_EQ(control.dwMiscStatus, 131473u);
  Ref<plat::IDataObject> data;
  ASSERT_EQ(c->QueryInterface(plat::kIidDataObject, data.out()), plat::kSOk);
  EXPECT_EQ(data->QueryGetData(nullptr), plat::kENotImpl);
}

// The library's own entry points, loaded as a client loads them.
struct Server {
  // Set before the constructor body runs, so the body can test it. If loading fails, both function
  // pointers stay null and the test stops at its own assertions.
  void* h = dlopen(test::LibPath("libFenwickATLv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  HRESULT (*getClassObject)(const plat::Clsid&, const plat::Iid&, void**) = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  Server() {
    if (h == nullptr) return;
    getClassObject = reinterpret_cast<decltype(getClassObject)>(dlsym(h, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<decltype(canUnloadNow)>(dlsym(h, "DllCanUnloadNow"));
  }
  ~Server() {
    if (h != nullptr) dlclose(h);
  }
};

// Checks that the library refuses to unload while a client holds a factory, an object or a lock,
// by taking these away one at a time.
TEST_F(ControlTest, ClassFactoryAndUnloadQueryFollowLiveObjectsAndLocks) {
  // Declared first so that it is destroyed last: the Refs below call into the library when they
  // release, which must happen before dlclose.
  Server dll;
  ASSERT_NE(dll.h, nullptr) << dlerror();
  ASSERT_TRUE(dll.getClassObject != nullptr && dll.canUnloadNow != nullptr);
  EXPECT_EQ(dll.canUnloadNow(), plat::kSOk);

  void* p = reinterpret_cast<void*>(1);
  // An interface id in place of a class id: the library does not know it as a class, and the
  // output must be null.
  EXPECT_EQ(dll.getClassObject(kIidIFWCapi2, plat::kIidClassFactory, &p),
            plat::kClassEClassNotAvailable);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(dll.getClassObject(kClsidFWCapi2, plat::kIidDispatch, &p), plat::kENoInterface);

  Ref<plat::IClassFactory> factory;
  ASSERT_EQ(dll.getClassObject(kClsidFWCapi2, plat::kIidClassFactory, factory.out()), plat::kSOk);
  Ref<plat::IClassFactory> again;
  ASSERT_EQ(dll.getClassObject(kClsidFWCapi2, plat::kIidClassFactory, again.out()), plat::kSOk);
  EXPECT_EQ(again.p, factory.p);                 // one cached factory
  EXPECT_EQ(dll.canUnloadNow(), plat::kSFalse);  // a client holds the factory

  Outer outer;
  EXPECT_EQ(factory->CreateInstance(&outer, plat::kIidDispatch, &p), plat::kClassENoAggregation);
  // Raw pointers, because the test releases the two objects at chosen points and checks the
  // library after each.
  IFWCapi2* a = nullptr;
  IFWCapi2* b = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIidIFWCapi2, reinterpret_cast<void**>(&a)),
            plat::kSOk);
  ASSERT_EQ(factory->CreateInstance(nullptr, kIidIFWCapi2, reinterpret_cast<void**>(&b)),
            plat::kSOk);
  factory->Release();
  // Prevents a second release by the destructor and leaves the Ref empty, so that out() can fill
  // it again further down.
  factory.p = nullptr;
  again->Release();
  again.p = nullptr;
  EXPECT_EQ(dll.canUnloadNow(), plat::kSFalse);  // two live objects

  // Each object has its own engine: a failing call on one leaves the other alone.
  BSTR out = nullptr;
  // A null argument makes this call fail and record 5005 in `a`. Whatever string it returned is
  // still the caller's to free.
  a->RegReadHKCU(nullptr, &out);
  plat::SysFreeString(out);
  // The starting values differ from the expected 5005 and 0, so both calls have to write their
  // results.
  int32_t ca = 0, cb = -1;
  a->GetErrorCode(&ca);
  b->GetErrorCode(&cb);
  EXPECT_EQ(ca, 5005);
  EXPECT_EQ(cb, 0);

  a->Release();
  // One object, `b`, is left, and it alone keeps the library loaded.
  EXPECT_EQ(dll.canUnloadNow(), plat::kSFalse);
  ASSERT_EQ(dll.getClassObject(kClsidFWCapi2, plat::kIidClassFactory, factory.out()), plat::kSOk);
  // The lock must outlast the factory pointer it was taken through, so the factory is released
  // next, and then the last object, leaving the lock as the one remaining reason to stay.
  EXPECT_EQ(factory->LockServer(1), plat::kSOk);
  factory->Release();
  factory.p = nullptr;
  b->Release();                                  // the last object
  EXPECT_EQ(dll.canUnloadNow(), plat::kSFalse);  // still locked
  ASSERT_EQ(dll.getClassObject(kClsidFWCapi2, plat::kIidClassFactory, factory.out()), plat::kSOk);
  // Unlocks through a newly fetched factory pointer; the lock belongs to the library and not to
  // the pointer that set it.
  EXPECT_EQ(factory->LockServer(0), plat::kSOk);
  factory->Release();
  factory.p = nullptr;
  EXPECT_EQ(dll.canUnloadNow(), plat::kSOk);
}

// Runs in process and compares against the count at the start, so locks already held by others do
// not matter.
TEST_F(ControlTest, TypeInformationHeldByAClientKeepsTheLibrary) {
  const int32_t before = ModuleLockCount();
  {
    auto c = NewControl();
    Ref<plat::ITypeInfo> info;
    ASSERT_EQ(c->GetTypeInfo(0, 0, &info.p), plat::kSOk);
    // One lock for the control and one for the type information the client holds.
    EXPECT_EQ(ModuleLockCount(), before + 2);
    c->Release();
    c.p = nullptr;
    // The control is gone, yet the type information still counts; the library's code must stay for
    // as long as a client can call it. Leaving the block drops this last one.
    EXPECT_EQ(ModuleLockCount(), before + 1);
    EXPECT_EQ(CanUnloadNow(), plat::kSFalse);
  }
  EXPECT_EQ(ModuleLockCount(), before);
}

// Passes a text just over the limit to Hash and expects an empty result with error 5005, while the
// call itself still returns success.
TEST_F(ControlTest, AnArgumentOverSixteenMebibytesIsRefusedUnread) {
  Ref<IFWCapi2> c = NewControl();
  // The limit is in bytes and a UTF-16 unit takes two: 8388608 + 1 units are 16777218 bytes, two
  // more than sixteen mebibytes.
  std::u16string text((size_t{8} << 20) + 1, u'a');
  plat::Bstr arg = plat::Bstr::FromWide(text);
  BSTR r = nullptr;
  ASSERT_EQ(c->Hash(arg.get(), 3, &r), plat::kSOk);
  EXPECT_EQ(std::u16string_view(r), u"");
  plat::SysFreeString(r);
  int32_t code = 0;
  ASSERT_EQ(c->GetErrorCode(&code), plat::kSOk);
  EXPECT_EQ(code, 5005);
}

}  // namespace
}  // namespace fw
