#include "interface/fwcapi2.h"

#include <memory>

#include "interface/com_server.h"
#include "interface/identity.h"
#include "interface/method_table.h"
#include "interface/type_info.h"
#include "platform/core/codepage.h"

namespace fw {
namespace {

// Counts objects only. The module lock count is kept apart from it because that one also includes
// server locks and outside references to the factory.
std::atomic<int32_t> gLiveObjects{0};

using Cast = plat::IUnknown* (*)(FWCapi2* o);

// One answer of the interface map: an interface id and the conversion that leads from the object
// to that interface.
struct MapEntry {
  // A pointer, not a copy, so an entry must name an id that lives as long as the table.
  const plat::Iid* iid;
  // A function is needed because the bases of a class with multiple inheritance lie at different
  // addresses, and only a real cast applies the right offset. The result is stored as IUnknown*
  // and read by the client as the requested interface, so the interface and its IUnknown base must
  // share one address.
  Cast cast;
};

// The interface map, in the order QueryInterface consults it. IUnknown is
// answered before it (with the inner unknown).
const MapEntry kInterfaceMap[] = {
    {&kIidIFWCapi2, [](FWCapi2* o) -> plat::IUnknown* { return static_cast<IFWCapi2*>(o); }},
    {&plat::kIidDispatch,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IDispatch*>(static_cast<IFWCapi2*>(o));
     }},
    {&plat::kIidViewObjectEx,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IViewObjectEx*>(o); }},
    {&plat::kIidViewObject2,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IViewObject2*>(static_cast<plat::IViewObjectEx*>(o));
     }},
    {&plat::kIidViewObject,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IViewObject*>(static_cast<plat::IViewObjectEx*>(o));
     }},
    {&plat::kIidOleInPlaceObjectWindowless,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IOleInPlaceObjectWindowless*>(o);
     }},
    {&plat::kIidOleInPlaceObject,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IOleInPlaceObject*>(
           static_cast<plat::IOleInPlaceObjectWindowless*>(o));
     }},
    {&plat::kIidOleWindow,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IOleWindow*>(static_cast<plat::IOleInPlaceObjectWindowless*>(o));
     }},
    {&plat::kIidOleInPlaceActiveObject,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IOleInPlaceActiveObject*>(o); }},
    {&plat::kIidOleControl,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IOleControl*>(o); }},
    {&plat::kIidOleObject,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IOleObject*>(o); }},
    {&plat::kIidPersistStreamInit,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IPersistStreamInit*>(o); }},
    {&plat::kIidPersist,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IPersist*>(static_cast<plat::IPersistStreamInit*>(o));
     }},
    {&plat::kIidSpecifyPropertyPages,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::ISpecifyPropertyPages*>(o); }},
    {&plat::kIidQuickActivate,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IQuickActivate*>(o); }},
    {&plat::kIidPersistStorage,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IPersistStorage*>(o); }},
    {&plat::kIidDataObject,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IDataObject*>(o); }},
    {&plat::kIidProvideClassInfo,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IProvideClassInfo*>(static_cast<plat::IProvideClassInfo2*>(o));
     }},
    {&plat::kIidProvideClassInfo2,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IProvideClassInfo2*>(o); }},
    {&plat::kIidObjectSafety,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IObjectSafety*>(o); }},
    {&kIidFWSiteOrigin,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<IFWSiteOrigin*>(o); }},
    {&kIidIFWBatchSign, [](FWCapi2* o) -> plat::IUnknown* { return o->batchSign(); }},
    {&kIidFWPageCall, [](FWCapi2* o) -> plat::IUnknown* { return static_cast<IFWPageCall*>(o); }},
};

// Tells which interfaces the safety methods judge by the untrusted-data flag. Plain IPersist is
// not among them. The safety methods call Answers first, so an id that the interface map lacks is
// turned down with E_NOINTERFACE before this test is reached.
bool IsPersistenceInterface(const plat::Iid& riid) {
  return riid == plat::kIidPersistStreamInit || riid == plat::kIidPersistStorage ||
         riid == plat::kIidPersistPropertyBag;
}

}  // namespace

// Picks the unknown that decides identity and lifetime. The outer object gets no AddRef here: in
// COM aggregation the outer owns the inner, and a counted reference back would form a cycle that
// keeps both alive.
FWCapi2::FWCapi2(plat::IUnknown* outer) : controlling_(outer != nullptr ? outer : &inner_) {
  // Counting is done in the body, after the members are built, so a member that throws during
  // construction leaves both counters untouched.
  ++gLiveObjects;
  LockModule();  // every live object keeps the library loaded
}

// Undoes exactly what the constructor counted. If the unlock were left out, the module lock count
// could not return to 0 and CanUnloadNow would go on answering S_FALSE.
FWCapi2::~FWCapi2() {
  --gLiveObjects;
  UnlockModule();
}

// A snapshot; other threads may create or destroy objects right after the read.
int32_t FWCapi2::LiveObjects() { return gLiveObjects.load(); }

// Builds an object and hands out its first interface. Every failure it returns after the null
// check leaves *ppv null. With an outer object and the id of IFWCapi2, for example, the result is
// CLASS_E_NOAGGREGATION and no object is built, so neither counter moves.
HRESULT FWCapi2::CreateInstance(plat::IUnknown* outer, const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  // An aggregating object must ask for the inner unknown: it is the only
  // interface that does not delegate to the outer object.
  if (outer != nullptr && riid != plat::kIidUnknown) return plat::kClassENoAggregation;
  auto obj = std::make_unique<FWCapi2>(outer);
  // Hold the object while asking for `riid`; the final release below
  // destroys it when the interface is not answered.
  FWCapi2* raw = obj.release();
  // The inner unknown is used on purpose: AddRef on the object itself would go to controlling_
  // and, when aggregated, count on the outer object instead.
  plat::IUnknown* self = &raw->inner_;
  self->AddRef();
  HRESULT hr = raw->InternalQueryInterface(riid, ppv);
  // On success the count goes from 1 for the hold to 2 for the interface handed out, and back to
  // 1, which the caller owns. On failure it goes from 1 to 0 and raw must not be touched
  // afterwards.
  self->Release();
  return hr;
}

// The lookup that does not delegate. CreateInstance and Answers use it to ask this object itself;
// going through QueryInterface would ask the outer object when aggregated.
HRESULT FWCapi2::InternalQueryInterface(const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  plat::IUnknown* found = nullptr;
  if (riid == plat::kIidUnknown) {
    // COM clients compare IUnknown pointers to see whether two interfaces belong to one object, so
    // this must be the same pointer each time.
    found = &inner_;
  } else {
    for (const auto& e : kInterfaceMap) {
      // Ids are compared by value, not by address, because the caller may pass its own copy of the
      // id. The first match wins.
      if (*e.iid == riid) {
        found = e.cast(this);
        break;
      }
    }
  }
  if (found == nullptr) return plat::kENoInterface;
  // Counted through the interface handed out, so that an aggregated
  // object's outer unknown sees the reference.
  found->AddRef();
  *ppv = found;
  return plat::kSOk;
}

// Drops one reference of the object itself, without going through controlling_.
uint32_t FWCapi2::InternalRelease() {
  uint32_t left = --refs_;
  // The unique_ptr lives only for this statement, so the object is destroyed before the return.
  // The count is kept in a local because no member may be read after that.
  if (left == 0) std::unique_ptr<FWCapi2> last(this);  // the last reference destroys the object
  return left;
}

// The version that clients reach through the mapped interfaces. It hands the question to
// controlling_, so an aggregated object answers with the interfaces of the whole, and a standalone
// one ends up at its own inner unknown.
HRESULT FWCapi2::QueryInterface(const plat::Iid& riid, void** ppv) {
  return controlling_->QueryInterface(riid, ppv);
}

// Counts on the controlling unknown, so a reference to any mapped interface of an aggregated
// object keeps the outer object alive.
uint32_t FWCapi2::AddRef() { return controlling_->AddRef(); }

uint32_t FWCapi2::Release() { return controlling_->Release(); }

// Tests whether this object has an interface without keeping a reference. The release goes through
// the very pointer that was counted, so the pair balances on the outer object too when aggregated.
HRESULT FWCapi2::Answers(const plat::Iid& riid) {
  void* p = nullptr;
  HRESULT hr = InternalQueryInterface(riid, &p);
  if (hr == plat::kSOk) static_cast<plat::IUnknown*>(p)->Release();
  return hr;
}

// While sited_ is unset the origin list is not consulted and the answer is true. Once
// SetSiteOrigin has run, the stored origin alone decides.
bool FWCapi2::SiteMayCall() const { return !sited_ || IsOriginAllowed(siteOrigin_); }

// The count of 1 has to agree with GetTypeInfo, which accepts index 0 only.
HRESULT FWCapi2::GetTypeInfoCount(uint32_t* pctinfo) {
  if (pctinfo == nullptr) return plat::kEPointer;
  *pctinfo = 1;
  return plat::kSOk;
}

// The locale is ignored, so all locales get the same type information. The caller receives its own
// counted reference, while the calls in GetIDsOfNames and Invoke use the shared pointer without
// counting it.
HRESULT FWCapi2::GetTypeInfo(uint32_t iTInfo, plat::Lcid, plat::ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return plat::kEPointer;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return plat::kDispEBadIndex;
  *ppTInfo = InterfaceTypeInfo();
  (*ppTInfo)->AddRef();
  return plat::kSOk;
}

// The object's own dispatch answers IFWCapi2 through its type information
// and, for the names IFWCapi2 does not have, IFWBatchSign (whose dispatch ids
// lie apart), so that a page's script reaches both.
HRESULT FWCapi2::GetIDsOfNames(const plat::Iid& riid, OLECHAR** names, uint32_t count, plat::Lcid,
                               plat::DispId* ids) {
  if (riid != plat::kIidNull) return plat::kDispEUnknownInterface;
  const HRESULT hr = InterfaceTypeInfo()->GetIDsOfNames(names, count, ids);
  if (hr != plat::kDispEUnknownName || count == 0 || ids[0] != plat::kDispIdUnknown) return hr;
  return BatchInterfaceTypeInfo()->GetIDsOfNames(names, count, ids);
}

HRESULT FWCapi2::Invoke(plat::DispId id, const plat::Iid& riid, plat::Lcid, uint16_t flags,
                        plat::DispParams* params, plat::Variant* result, plat::ExcepInfo* excep,
                        uint32_t* argErr) {
  if (riid != plat::kIidNull) return plat::kDispEUnknownInterface;
  if (FindMethodById(id, BatchMethods()) != nullptr) {
    return BatchInterfaceTypeInfo()->Invoke(static_cast<IFWBatchSign*>(&batch_), id, flags, params,
                                            result, excep, argErr);
  }
  return InterfaceTypeInfo()->Invoke(static_cast<IFWCapi2*>(this), id, flags, params, result, excep,
                                     argErr);
}

HRESULT FWCapi2::BatchPart::GetTypeInfoCount(uint32_t* pctinfo) {
  if (pctinfo == nullptr) return plat::kEPointer;
  *pctinfo = 1;
  return plat::kSOk;
}

HRESULT FWCapi2::BatchPart::GetTypeInfo(uint32_t iTInfo, plat::Lcid, plat::ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return plat::kEPointer;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return plat::kDispEBadIndex;
  *ppTInfo = BatchInterfaceTypeInfo();
  (*ppTInfo)->AddRef();
  return plat::kSOk;
}

HRESULT FWCapi2::BatchPart::GetIDsOfNames(const plat::Iid& riid, OLECHAR** names, uint32_t count,
                                          plat::Lcid, plat::DispId* ids) {
  if (riid != plat::kIidNull) return plat::kDispEUnknownInterface;
  return BatchInterfaceTypeInfo()->GetIDsOfNames(names, count, ids);
}

HRESULT FWCapi2::BatchPart::Invoke(plat::DispId id, const plat::Iid& riid, plat::Lcid,
                                   uint16_t flags, plat::DispParams* params, plat::Variant* result,
                                   plat::ExcepInfo* excep, uint32_t* argErr) {
  if (riid != plat::kIidNull) return plat::kDispEUnknownInterface;
  return BatchInterfaceTypeInfo()->Invoke(static_cast<IFWBatchSign*>(this), id, flags, params,
                                          result, excep, argErr);
}

// Reports the flag that applies to an interface and whether it is on. Both outputs are 0 on
// failure once the pointers are checked. An interface the object lacks gives E_NOINTERFACE,
// whereas one it has but does not judge, such as IOleObject, gives E_FAIL.
HRESULT FWCapi2::GetInterfaceSafetyOptions(const plat::Iid& riid, uint32_t* supported,
                                           uint32_t* enabled) {
  if (supported == nullptr || enabled == nullptr) return plat::kEPointer;
  *supported = 0;
  *enabled = 0;
  if (HRESULT hr = Answers(riid); hr != plat::kSOk) return hr;
  // Only the caller flag is shown for IDispatch, even if the data flag is on as well. With the
  // Windows values 1 and 2, a safety_ of 3 is reported here as 1 and for a persistence interface
  // as 2.
  if (riid == plat::kIidDispatch) {
    *supported = plat::kInterfaceSafeForUntrustedCaller;
    *enabled = safety_ & plat::kInterfaceSafeForUntrustedCaller;
    return plat::kSOk;
  }
  if (IsPersistenceInterface(riid)) {
    *supported = plat::kInterfaceSafeForUntrustedData;
    *enabled = safety_ & plat::kInterfaceSafeForUntrustedData;
    return plat::kSOk;
  }
  return plat::kEFail;
}

// Turns safety flags on; a request with enabled 0 is answered E_FAIL before anything changes. A
// mask of 3 with enabled 1 adds only bit 1. The answer is then judged by the bits gathered so far,
// not just by those of this call.
HRESULT FWCapi2::SetInterfaceSafetyOptions(const plat::Iid& riid, uint32_t mask, uint32_t enabled) {
  if (mask == 0 || enabled == 0) return plat::kEFail;
  if (HRESULT hr = Answers(riid); hr != plat::kSOk) return hr;
  // Bits are only ever added, whatever the answer below.
  safety_ |= mask & enabled;
  if (riid == plat::kIidDispatch && (safety_ & plat::kInterfaceSafeForUntrustedCaller) != 0) {
    return plat::kSOk;
  }
  if (IsPersistenceInterface(riid) && (safety_ & plat::kInterfaceSafeForUntrustedData) != 0) {
    return plat::kSOk;
  }
  return plat::kEFail;
}

HRESULT FWCapi2::SetSiteOrigin(BSTR origin) {
  plat::Bstr copy = plat::Bstr::Copy(origin);
  sited_ = true;
  siteOrigin_ = OriginOfUrl(plat::WideToUtf8(copy.view()));
  engine_.state().SetSite(siteOrigin_);
  return siteOrigin_.empty() ? plat::kEInvalidArg : plat::kSOk;
}

// A string is handed out in both cases and belongs to the caller, who must free it even on
// S_FALSE. S_FALSE counts as success in COM, so a caller who wants to know whether an origin was
// set has to compare with S_OK.
HRESULT FWCapi2::GetSiteOrigin(BSTR* origin) {
  if (origin == nullptr) return plat::kEPointer;
  *origin = plat::Bstr::FromWide(plat::Utf8ToWide(siteOrigin_)).release();
  return sited_ ? plat::kSOk : plat::kSFalse;
}

HRESULT FWCapi2::InvokeWithErrors(plat::DispId id, plat::DispParams* params, plat::Variant* result,
                                  PageCallErrors* errors, uint32_t* argErr) {
  if (result == nullptr || errors == nullptr) return plat::kEPointer;
  *errors = PageCallErrors{};
  // The member runs through the object's own dispatch, as a script's call
  // does: whatever Invoke checks or refuses, this call does too.
  const HRESULT hr =
      Invoke(id, plat::kIidNull, 0x409, plat::kDispatchMethod | plat::kDispatchPropertyGet, params,
             result, nullptr, argErr);
  if (hr != plat::kSOk) return hr;
  // The readers a host would call next, in the same frame they run in
  // through the dispatch (they answer every site and change nothing).
  GetErrorCode(&errors->errorCode);
  GetCapiErrorCode(&errors->capiErrorCode);
  GetErrorMsg(&errors->errorMsg);
  if (result->vt == (plat::kVtArray | plat::kVtBstr)) {
    batch_.GetBatchErrorIndex(&errors->batchErrorIndex);
  }
  return plat::kSOk;
}

// The methods of IFWCapi2: the call frame on the engine operation of the same
// name; the readers of the error pair and the version answer every page, the
// others only a page the allow-list names.
#define FW_DEFINE_METHOD(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS,            \
                         COM_PARAMS, C_PARAMS, ARGS, PARAM_NAMES, KINDS, CLEARS, PROTECTED, DROPS, \
                         SITE_CHECK)                                                               \
  HRESULT FWCapi2::NAME COM_PARAMS {                                                               \
    if constexpr (SITE_CHECK) {                                                                    \
      return Frame(Ret, &CapiEngine::NAME FW_COMMA_ARGS ARGS);                                     \
    } else {                                                                                       \
      return ReaderFrame(Ret, &CapiEngine::NAME FW_COMMA_ARGS ARGS);                               \
    }                                                                                              \
  }
FW_INTERFACE_IFWCapi2(FW_DEFINE_METHOD)
#undef FW_DEFINE_METHOD

// The methods of IFWBatchSign: the same call frame, on the object's engine.
#define FW_DEFINE_METHOD(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS,            \
                         COM_PARAMS, C_PARAMS, ARGS, PARAM_NAMES, KINDS, CLEARS, PROTECTED, DROPS, \
                         SITE_CHECK)                                                               \
  HRESULT FWCapi2::BatchPart::NAME COM_PARAMS {                                                    \
    if constexpr (SITE_CHECK) {                                                                    \
      return owner_->Frame(Ret, &CapiEngine::NAME FW_COMMA_ARGS ARGS);                             \
    } else {                                                                                       \
      return owner_->ReaderFrame(Ret, &CapiEngine::NAME FW_COMMA_ARGS ARGS);                       \
    }                                                                                              \
  }
    FW_INTERFACE_IFWBatchSign(FW_DEFINE_METHOD)
#undef FW_DEFINE_METHOD

}  // namespace fw
