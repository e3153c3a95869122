// FWCapi2: the control object. Each object embeds its own CapiEngine; its
// methods follow the call frame of the automation interface: switch to the
// library's module state, copy every string argument, run the engine
// operation of the same name, hand the result over in Ret and return S_OK.
//
// The object answers the interfaces of an ActiveX control (the OLE embedding
// interfaces with their stock behaviour, see fwcapi2_ole.cpp), IObjectSafety,
// IFWSiteOrigin, IFWPageCall and IFWBatchSign (a part of the object with a dispatch view
// of its own). The object's own IDispatch, IFWCapi2's, also answers
// IFWBatchSign's names, so that a page's script reaches them. It can be aggregated: all its
// interfaces then delegate IUnknown to the outer object, and only its own inner IUnknown manages
// its life.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/capi_engine.h"
#include "engine/module_info.h"
#include "interface/batch_sign.h"
#include "interface/com_ref.h"
#include "interface/door_guard.h"
#include "interface/ifwcapi2.h"
#include "interface/page_call.h"
#include "interface/site_origin.h"
#include "platform/ole/ole.h"
#include "ui/dialogs.h"

namespace fw {

class FWCapi2 final : public IFWCapi2,
                      public plat::IViewObjectEx,
                      public plat::IOleInPlaceObjectWindowless,
                      public plat::IOleInPlaceActiveObject,
                      public plat::IOleControl,
                      public plat::IOleObject,
                      public plat::IPersistStreamInit,
                      public plat::ISpecifyPropertyPages,
                      public plat::IQuickActivate,
                      public plat::IPersistStorage,
                      public plat::IDataObject,
                      public plat::IProvideClassInfo2,
                      public plat::IObjectSafety,
                      public IFWSiteOrigin,
                      public IFWPageCall {
 public:
  // CreateInstance makes a new control object and returns its interface
  // `riid` with one reference. With an outer object only IUnknown may be
  // asked for (CLASS_E_NOAGGREGATION otherwise); the answer is then the
  // object's inner IUnknown. No object is left behind on failure.
  static HRESULT CreateInstance(plat::IUnknown* outer, const plat::Iid& riid, void** ppv);
  // Create is CreateInstance without an outer object.
  static HRESULT Create(const plat::Iid& riid, void** ppv) {
    return CreateInstance(nullptr, riid, ppv);
  }

  // IUnknown of every interface: delegates to the controlling unknown.
  HRESULT FW_STDCALL QueryInterface(const plat::Iid& riid, void** ppv) override;
  uint32_t FW_STDCALL AddRef() override;
  uint32_t FW_STDCALL Release() override;

  // IDispatch, answered through the type information.
  HRESULT FW_STDCALL GetTypeInfoCount(uint32_t* pctinfo) override;
  HRESULT FW_STDCALL GetTypeInfo(uint32_t iTInfo, plat::Lcid lcid,
                                 plat::ITypeInfo** ppTInfo) override;
  HRESULT FW_STDCALL GetIDsOfNames(const plat::Iid& riid, OLECHAR** names, uint32_t count,
                                   plat::Lcid lcid, plat::DispId* ids) override;
  HRESULT FW_STDCALL Invoke(plat::DispId id, const plat::Iid& riid, plat::Lcid lcid, uint16_t flags,
                            plat::DispParams* params, plat::Variant* result, plat::ExcepInfo* excep,
                            uint32_t* argErr) override;

  // IFWCapi2: each method runs the call frame on the engine operation of the
  // same name (fwcapi2.cpp).
#define FW_DECLARE_METHOD(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, \
                          COM_PARAMS, ...)                                               \
  HRESULT FW_STDCALL NAME COM_PARAMS override;
  FW_INTERFACE_IFWCapi2(FW_DECLARE_METHOD)
#undef FW_DECLARE_METHOD

      // IViewObject, IViewObject2, IViewObjectEx
      HRESULT FW_STDCALL
      Draw(uint32_t aspect, int32_t index, void* aspectInfo, plat::DvTargetDevice* target,
           plat::Hdc targetDev, plat::Hdc drawDev, const plat::RectL* bounds,
           const plat::RectL* wBounds, plat::IContinue* cont, uintptr_t contArg) override;
  HRESULT FW_STDCALL GetColorSet(uint32_t aspect, int32_t index, void* aspectInfo,
                                 plat::DvTargetDevice* target, plat::Hdc targetDev,
                                 plat::LogPalette** colorSet) override;
  HRESULT FW_STDCALL Freeze(uint32_t aspect, int32_t index, void* aspectInfo,
                            uint32_t* freeze) override;
  HRESULT FW_STDCALL Unfreeze(uint32_t freeze) override;
  HRESULT FW_STDCALL SetAdvise(uint32_t aspects, uint32_t advf, plat::IAdviseSink* sink) override;
  HRESULT FW_STDCALL GetAdvise(uint32_t* aspects, uint32_t* advf,
                               plat::IAdviseSink** sink) override;
  HRESULT FW_STDCALL GetExtent(uint32_t aspect, int32_t index, plat::DvTargetDevice* target,
                               plat::SizeL* size) override;
  HRESULT FW_STDCALL GetRect(uint32_t aspect, plat::RectL* rect) override;
  HRESULT FW_STDCALL GetViewStatus(uint32_t* status) override;
  HRESULT FW_STDCALL QueryHitPoint(uint32_t aspect, const plat::Rect* bounds, plat::Point loc,
                                   int32_t closeHint, uint32_t* hitResult) override;
  HRESULT FW_STDCALL QueryHitRect(uint32_t aspect, const plat::Rect* bounds, const plat::Rect* loc,
                                  int32_t closeHint, uint32_t* hitResult) override;
  HRESULT FW_STDCALL GetNaturalExtent(uint32_t aspect, int32_t index, plat::DvTargetDevice* target,
                                      plat::Hdc targetDev, void* extentInfo,
                                      plat::SizeL* size) override;

  // IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless
  HRESULT FW_STDCALL GetWindow(plat::Hwnd* hwnd) override;
  HRESULT FW_STDCALL ContextSensitiveHelp(int32_t enterMode) override;
  HRESULT FW_STDCALL InPlaceDeactivate() override;
  HRESULT FW_STDCALL UIDeactivate() override;
  HRESULT FW_STDCALL SetObjectRects(const plat::Rect* pos, const plat::Rect* clip) override;
  HRESULT FW_STDCALL ReactivateAndUndo() override;
  HRESULT FW_STDCALL OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                     intptr_t* result) override;
  HRESULT FW_STDCALL GetDropTarget(plat::IDropTarget** target) override;

  // IOleInPlaceActiveObject
  HRESULT FW_STDCALL TranslateAccelerator(plat::Msg* msg) override;
  HRESULT FW_STDCALL OnFrameWindowActivate(int32_t activate) override;
  HRESULT FW_STDCALL OnDocWindowActivate(int32_t activate) override;
  HRESULT FW_STDCALL ResizeBorder(const plat::Rect* border, plat::IOleInPlaceUIWindow* window,
                                  int32_t frameWindow) override;
  HRESULT FW_STDCALL EnableModeless(int32_t enable) override;

  // IOleControl
  HRESULT FW_STDCALL GetControlInfo(plat::ControlInfo* info) override;
  HRESULT FW_STDCALL OnMnemonic(plat::Msg* msg) override;
  HRESULT FW_STDCALL OnAmbientPropertyChange(plat::DispId id) override;
  HRESULT FW_STDCALL FreezeEvents(int32_t freeze) override;

  // IOleObject
  HRESULT FW_STDCALL SetClientSite(plat::IOleClientSite* site) override;
  HRESULT FW_STDCALL GetClientSite(plat::IOleClientSite** site) override;
  HRESULT FW_STDCALL SetHostNames(const OLECHAR* app, const OLECHAR* obj) override;
  HRESULT FW_STDCALL Close(uint32_t saveOption) override;
  HRESULT FW_STDCALL SetMoniker(uint32_t which, plat::IMoniker* mk) override;
  HRESULT FW_STDCALL GetMoniker(uint32_t assign, uint32_t which, plat::IMoniker** mk) override;
  HRESULT FW_STDCALL InitFromData(plat::IDataObject* data, int32_t creation,
                                  uint32_t reserved) override;
  HRESULT FW_STDCALL GetClipboardData(uint32_t reserved, plat::IDataObject** data) override;
  HRESULT FW_STDCALL DoVerb(int32_t verb, plat::Msg* msg, plat::IOleClientSite* site, int32_t index,
                            plat::Hwnd parent, const plat::Rect* pos) override;
  HRESULT FW_STDCALL EnumVerbs(plat::IEnumOleVerb** verbs) override;
  HRESULT FW_STDCALL Update() override;
  HRESULT FW_STDCALL IsUpToDate() override;
  HRESULT FW_STDCALL GetUserClassID(plat::Clsid* clsid) override;
  HRESULT FW_STDCALL GetUserType(uint32_t form, OLECHAR** userType) override;
  HRESULT FW_STDCALL SetExtent(uint32_t aspect, plat::SizeL* size) override;
  HRESULT FW_STDCALL GetExtent(uint32_t aspect, plat::SizeL* size) override;
  HRESULT FW_STDCALL Advise(plat::IAdviseSink* sink, uint32_t* connection) override;
  HRESULT FW_STDCALL Unadvise(uint32_t connection) override;
  HRESULT FW_STDCALL EnumAdvise(plat::IEnumStatData** advise) override;
  HRESULT FW_STDCALL GetMiscStatus(uint32_t aspect, uint32_t* status) override;
  HRESULT FW_STDCALL SetColorScheme(plat::LogPalette* palette) override;

  // IPersist, IPersistStreamInit, IPersistStorage: nothing persists.
  HRESULT FW_STDCALL GetClassID(plat::Clsid* clsid) override;
  HRESULT FW_STDCALL IsDirty() override;
  HRESULT FW_STDCALL Load(plat::IStream* stream) override;
  HRESULT FW_STDCALL Save(plat::IStream* stream, int32_t clearDirty) override;
  HRESULT FW_STDCALL GetSizeMax(uint64_t* size) override;
  HRESULT FW_STDCALL InitNew() override;
  HRESULT FW_STDCALL InitNew(plat::IStorage* storage) override;
  HRESULT FW_STDCALL Load(plat::IStorage* storage) override;
  HRESULT FW_STDCALL Save(plat::IStorage* storage, int32_t sameAsLoad) override;
  HRESULT FW_STDCALL SaveCompleted(plat::IStorage* storage) override;
  HRESULT FW_STDCALL HandsOffStorage() override;

  // ISpecifyPropertyPages, IQuickActivate
  HRESULT FW_STDCALL GetPages(plat::CaUuid* pages) override;
  HRESULT FW_STDCALL QuickActivate(plat::QaContainer* container, plat::QaControl* control) override;
  HRESULT FW_STDCALL SetContentExtent(plat::SizeL* size) override;
  HRESULT FW_STDCALL GetContentExtent(plat::SizeL* size) override;

  // IDataObject: the control offers no data.
  HRESULT FW_STDCALL GetData(plat::FormatEtc* format, plat::StgMedium* medium) override;
  HRESULT FW_STDCALL GetDataHere(plat::FormatEtc* format, plat::StgMedium* medium) override;
  HRESULT FW_STDCALL QueryGetData(plat::FormatEtc* format) override;
  HRESULT FW_STDCALL GetCanonicalFormatEtc(plat::FormatEtc* in, plat::FormatEtc* out) override;
  HRESULT FW_STDCALL SetData(plat::FormatEtc* format, plat::StgMedium* medium,
                             int32_t release) override;
  HRESULT FW_STDCALL EnumFormatEtc(uint32_t direction, plat::IEnumFormatEtc** formats) override;
  HRESULT FW_STDCALL DAdvise(plat::FormatEtc* format, uint32_t advf, plat::IAdviseSink* sink,
                             uint32_t* connection) override;
  HRESULT FW_STDCALL DUnadvise(uint32_t connection) override;
  HRESULT FW_STDCALL EnumDAdvise(plat::IEnumStatData** advise) override;

  // IProvideClassInfo, IProvideClassInfo2
  HRESULT FW_STDCALL GetClassInfo(plat::ITypeInfo** info) override;
  HRESULT FW_STDCALL GetGUID(uint32_t kind, plat::Guid* guid) override;

  // IObjectSafety: the safety answers that let a page script the control.
  HRESULT FW_STDCALL GetInterfaceSafetyOptions(const plat::Iid& riid, uint32_t* supported,
                                               uint32_t* enabled) override;
  HRESULT FW_STDCALL SetInterfaceSafetyOptions(const plat::Iid& riid, uint32_t mask,
                                               uint32_t enabled) override;

  // IFWSiteOrigin
  HRESULT FW_STDCALL SetSiteOrigin(BSTR origin) override;
  HRESULT FW_STDCALL GetSiteOrigin(BSTR* origin) override;

  // IFWPageCall
  HRESULT FW_STDCALL InvokeWithErrors(plat::DispId id, plat::DispParams* params,
                                      plat::Variant* result, PageCallErrors* errors,
                                      uint32_t* argErr) override;

  CapiEngine& engine() { return engine_; }
  // The part of the object that answers IFWBatchSign.
  IFWBatchSign* batchSign() { return &batch_; }
  // The safety bits that SetInterfaceSafetyOptions recorded.
  uint32_t safetyOptions() const { return safety_; }

  // The number of live control objects in the process.
  static int32_t LiveObjects();

  explicit FWCapi2(plat::IUnknown* outer = nullptr);
  ~FWCapi2();
  FWCapi2(const FWCapi2&) = delete;
  FWCapi2& operator=(const FWCapi2&) = delete;

 private:
  // The object's own IUnknown: identity and lifetime, never delegated.
  class InnerUnknown final : public plat::IUnknown {
   public:
    explicit InnerUnknown(FWCapi2* owner) : owner_(owner) {}
    HRESULT FW_STDCALL QueryInterface(const plat::Iid& riid, void** ppv) override {
      return owner_->InternalQueryInterface(riid, ppv);
    }
    uint32_t FW_STDCALL AddRef() override { return ++owner_->refs_; }
    uint32_t FW_STDCALL Release() override { return owner_->InternalRelease(); }

   private:
    FWCapi2* owner_;
  };

  HRESULT InternalQueryInterface(const plat::Iid& riid, void** ppv);
  uint32_t InternalRelease();
  // Answers is S_OK when the object answers `riid`, else the failure.
  HRESULT Answers(const plat::Iid& riid);
  // SiteMayCall is false when the object serves a site that the allow-list
  // does not name.
  bool SiteMayCall() const;

  // IFWBatchSign, answered by a part of the object: IUnknown delegates to the
  // controlling unknown, IDispatch describes IFWBatchSign alone, and the
  // methods run the object's call frame.
  class BatchPart final : public IFWBatchSign {
   public:
    explicit BatchPart(FWCapi2* owner) : owner_(owner) {}
    HRESULT FW_STDCALL QueryInterface(const plat::Iid& riid, void** ppv) override {
      return owner_->QueryInterface(riid, ppv);
    }
    uint32_t FW_STDCALL AddRef() override { return owner_->AddRef(); }
    uint32_t FW_STDCALL Release() override { return owner_->Release(); }
    HRESULT FW_STDCALL GetTypeInfoCount(uint32_t* pctinfo) override;
    HRESULT FW_STDCALL GetTypeInfo(uint32_t iTInfo, plat::Lcid lcid,
                                   plat::ITypeInfo** ppTInfo) override;
    HRESULT FW_STDCALL GetIDsOfNames(const plat::Iid& riid, OLECHAR** names, uint32_t count,
                                     plat::Lcid lcid, plat::DispId* ids) override;
    HRESULT FW_STDCALL Invoke(plat::DispId id, const plat::Iid& riid, plat::Lcid lcid,
                              uint16_t flags, plat::DispParams* params, plat::Variant* result,
                              plat::ExcepInfo* excep, uint32_t* argErr) override;
#define FW_DECLARE_METHOD(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, \
                          COM_PARAMS, ...)                                               \
  HRESULT FW_STDCALL NAME COM_PARAMS override;
    FW_INTERFACE_IFWBatchSign(FW_DECLARE_METHOD)
#undef FW_DECLARE_METHOD

        private : FWCapi2* owner_;
  };

  template <typename T>
  static auto CopyArg(T v) {
    if constexpr (std::is_same_v<T, BSTR>) {
      return plat::Bstr::Copy(v);
    } else if constexpr (std::is_same_v<T, plat::Variant>) {
      return ReadBatchTexts(v);
    } else {
      return v;
    }
  }

  // A registry operation's value path that holds a NUL before its end would
  // be cut there by the copy and name another value: the engine gets no
  // path instead, which it refuses (5005).
  static bool NamesRegistryValue(plat::Bstr (CapiEngine::*op)(plat::Bstr)) {
    return op == &CapiEngine::RegReadHKCU || op == &CapiEngine::RegReadHKLM;
  }
  static bool NamesRegistryValue(int32_t (CapiEngine::*op)(plat::Bstr, int32_t)) {
    return op == &CapiEngine::RegWriteHKCUInt;
  }
  static bool NamesRegistryValue(int32_t (CapiEngine::*op)(plat::Bstr, plat::Bstr)) {
    return op == &CapiEngine::RegWriteHKCUStr;
  }
  template <typename Op>
  static bool NamesRegistryValue(Op) {
    return false;
  }
  template <typename First, typename... Rest>
  static void RefuseCutValuePath(First& path, Rest&...) {
    if constexpr (std::is_same_v<First, BSTR>) {
      if (path != nullptr && std::char_traits<OLECHAR>::length(path) != plat::SysStringLen(path)) {
        path = nullptr;
      }
    }
  }

  // ReaderFrame is the call frame; Frame also refuses every operation when
  // the site may not call (5906 and an empty or 5906 result).
  template <typename Ret, typename EngineRet, typename... P, typename... A>
  HRESULT ReaderFrame(Ret* out, EngineRet (CapiEngine::*op)(P...), A... args) {
    ModuleStateGuard guard;
    if constexpr (sizeof...(A) > 0) {
      if (NamesRegistryValue(op)) RefuseCutValuePath(args...);
    }
    // The dialogs this call opens name the site the control serves.
    ui::ScopedSiteOrigin site(siteOrigin_);
    EngineRet r = GuardedCallWithArgs(
        engine_, [&] { return (engine_.*op)(CopyArg(args)...); }, args...);
    // A null Ret (possible through the virtual table) is never written through.
    if constexpr (std::is_same_v<EngineRet, plat::Bstr>) {
      if (out != nullptr) *out = r.release();
    } else if constexpr (std::is_same_v<EngineRet, std::vector<plat::Bstr>>) {
      PutStringArray(std::move(r), out);
    } else {
      if (out != nullptr) *out = r;
    }
    return plat::kSOk;
  }

  template <typename Ret, typename EngineRet, typename... P, typename... A>
  HRESULT Frame(Ret* out, EngineRet (CapiEngine::*op)(P...), A... args) {
    if (SiteMayCall()) return ReaderFrame(out, op, args...);
    ModuleStateGuard guard;
    engine_.state().error.errorCode = ec::kNoRights;
    if constexpr (std::is_same_v<EngineRet, plat::Bstr>) {
      if (out != nullptr) *out = plat::Bstr::FromWide(u"").release();
    } else if constexpr (std::is_same_v<EngineRet, std::vector<plat::Bstr>>) {
      PutStringArray({}, out);
    } else {
      if (out != nullptr) *out = ec::kNoRights;
    }
    return plat::kSOk;
  }

  InnerUnknown inner_{this};
  BatchPart batch_{this};
  plat::IUnknown* controlling_;  // the outer object, or inner_ (never counted)
  std::atomic<uint32_t> refs_{0};
  uint32_t safety_ = 0;
  // What a container gave the control.
  ComRef<plat::IOleClientSite> clientSite_;
  ComRef<plat::IAdviseSink> viewSink_;
  uint32_t viewAspects_ = 0;
  uint32_t viewAdvf_ = 0;
  plat::SizeL extent_{2540, 2540};  // HIMETRIC, one inch square
  plat::Rect pos_;
  // The site served: `sited_` once a host named one; `siteOrigin_` is its
  // normalised origin ("" when it has none).
  bool sited_ = false;
  std::string siteOrigin_;
  CapiEngine engine_;
};

}  // namespace fw
