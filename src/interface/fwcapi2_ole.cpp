// The OLE embedding interfaces of the control with the stock behaviour of a
// control framework: the control is windowless, draws nothing, has no
// property pages, no persistent properties and no data to offer. A client
// site given by the container makes the control serve a site (see
// site_origin.h).
#include "interface/fwcapi2.h"
#include "interface/identity.h"
#include "interface/type_info.h"

namespace fw {

namespace {
// Refuses a request for an interface pointer. The out pointer is cleared first, so a caller that
// ignores the error and tests or releases the pointer finds null instead of stack garbage. A null
// `out` is tolerated, and T is deduced from the interface asked for.
template <typename T>
HRESULT NotImpl(T** out) {
  if (out != nullptr) *out = nullptr;
  return plat::kENotImpl;
}
}  // namespace

// IViewObject, IViewObject2, IViewObjectEx

HRESULT FWCapi2::Draw(uint32_t aspect, int32_t, void*, plat::DvTargetDevice*, plat::Hdc, plat::Hdc,
                      const plat::RectL* bounds, const plat::RectL*, plat::IContinue*, uintptr_t) {
  // The aspect is tested before the bounds, so a wrong aspect with null bounds reports the aspect
  // error.
  if (aspect != plat::kDvAspectContent) return plat::kDvEDvAspect;
  return bounds == nullptr ? plat::kEInvalidArg : plat::kSOk;  // nothing to draw
}

HRESULT FWCapi2::GetColorSet(uint32_t, int32_t, void*, plat::DvTargetDevice*, plat::Hdc,
                             plat::LogPalette** colorSet) {
  if (colorSet == nullptr) return plat::kEPointer;
  *colorSet = nullptr;
  // S_FALSE still counts as success, so a caller learns that there is no palette from this exact
  // code or from the null pointer.
  return plat::kSFalse;  // no palette
}

// The zeroed cookie stands for no freeze at all; Unfreeze accepts no cookie either.
HRESULT FWCapi2::Freeze(uint32_t, int32_t, void*, uint32_t* freeze) {
  if (freeze != nullptr) *freeze = 0;
  return plat::kENotImpl;
}

HRESULT FWCapi2::Unfreeze(uint32_t) { return plat::kENotImpl; }

// There is one slot: a later call replaces the sink, the aspects and the flags together, and
// GetAdvise reports the three as they were last set. QuickActivate also comes through here.
HRESULT FWCapi2::SetAdvise(uint32_t aspects, uint32_t advf, plat::IAdviseSink* sink) {
  viewSink_.Assign(sink);
  viewAspects_ = aspects;
  viewAdvf_ = advf;
  return plat::kSOk;
}

// Each out parameter is optional, so a caller may ask for just one of the values. By COM rules the
// caller releases the sink it receives.
HRESULT FWCapi2::GetAdvise(uint32_t* aspects, uint32_t* advf, plat::IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = viewAspects_;
  if (advf != nullptr) *advf = viewAdvf_;
  if (sink != nullptr) *sink = viewSink_.CopyTo();
  return plat::kSOk;
}

// Forwards to the two-argument overload of IOleObject, so both interfaces report the same extent_
// with the same checks.
HRESULT FWCapi2::GetExtent(uint32_t aspect, int32_t, plat::DvTargetDevice*, plat::SizeL* size) {
  return GetExtent(aspect, size);
}

HRESULT FWCapi2::GetRect(uint32_t, plat::RectL* rect) {
  if (rect != nullptr) *rect = {};
  return plat::kENotImpl;
}

HRESULT FWCapi2::GetViewStatus(uint32_t* status) {
  if (status == nullptr) return plat::kEPointer;
  *status = 0;  // neither opaque nor with a solid background: nothing is drawn
  return plat::kSOk;
}

HRESULT FWCapi2::QueryHitPoint(uint32_t aspect, const plat::Rect* bounds, plat::Point loc, int32_t,
                               uint32_t* hitResult) {
  if (bounds == nullptr || hitResult == nullptr) return plat::kEPointer;
  if (aspect != plat::kDvAspectContent) return plat::kDvEDvAspect;
  // The rectangle is half-open: the left and top edges belong to it, the right and bottom edges do
  // not. With left 0 and right 10, x = 0 can hit and x = 10 is outside. The close hint is ignored,
  // so a near miss counts as outside.
  const bool inside = loc.x >= bounds->left && loc.x < bounds->right && loc.y >= bounds->top &&
                      loc.y < bounds->bottom;
  *hitResult = inside ? plat::kHitResultHit : plat::kHitResultOutside;
  return plat::kSOk;
}

HRESULT FWCapi2::QueryHitRect(uint32_t aspect, const plat::Rect* bounds, const plat::Rect* loc,
                              int32_t, uint32_t* hitResult) {
  if (bounds == nullptr || loc == nullptr || hitResult == nullptr) return plat::kEPointer;
  if (aspect != plat::kDvAspectContent) return plat::kDvEDvAspect;
  // Strict comparisons mean that rectangles which merely share an edge do not overlap: with bounds
  // from 0 to 10, a `loc` starting at 10 fails 10 < 10 and is outside. A `loc` of zero width at 5
  // still passes both horizontal tests.
  const bool overlap = loc->left < bounds->right && loc->right > bounds->left &&
                       loc->top < bounds->bottom && loc->bottom > bounds->top;
  *hitResult = overlap ? plat::kHitResultHit : plat::kHitResultOutside;
  return plat::kSOk;
}

HRESULT FWCapi2::GetNaturalExtent(uint32_t, int32_t, plat::DvTargetDevice*, plat::Hdc, void*,
                                  plat::SizeL*) {
  return plat::kENotImpl;
}

// IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless

HRESULT FWCapi2::GetWindow(plat::Hwnd* hwnd) {
  if (hwnd == nullptr) return plat::kEPointer;
  *hwnd = nullptr;
  // The failure code is the answer a windowless object owes here; the handle is nulled as well for
  // callers that look only at it.
  return plat::kEFail;  // windowless
}

HRESULT FWCapi2::ContextSensitiveHelp(int32_t) { return plat::kENotImpl; }
// There is no in-place state to tear down. Close and the hide verb of DoVerb both end here, so
// work added to this method would run for them too.
HRESULT FWCapi2::InPlaceDeactivate() { return plat::kSOk; }
HRESULT FWCapi2::UIDeactivate() { return plat::kSOk; }

// The position is copied because the rectangle belongs to the caller. Unlike DoVerb, which accepts
// a missing position, this method rejects null.
HRESULT FWCapi2::SetObjectRects(const plat::Rect* pos, const plat::Rect*) {
  if (pos == nullptr) return plat::kEPointer;
  pos_ = *pos;
  return plat::kSOk;
}

HRESULT FWCapi2::ReactivateAndUndo() { return plat::kENotImpl; }

// S_FALSE leaves the message to the host's default handling.
HRESULT FWCapi2::OnWindowMessage(uint32_t, uintptr_t, intptr_t, intptr_t* result) {
  if (result != nullptr) *result = 0;
  return plat::kSFalse;  // not handled
}

HRESULT FWCapi2::GetDropTarget(plat::IDropTarget** target) { return NotImpl(target); }

// IOleInPlaceActiveObject

HRESULT FWCapi2::TranslateAccelerator(plat::Msg*) { return plat::kSFalse; }
HRESULT FWCapi2::OnFrameWindowActivate(int32_t) { return plat::kSOk; }
HRESULT FWCapi2::OnDocWindowActivate(int32_t) { return plat::kSOk; }
HRESULT FWCapi2::ResizeBorder(const plat::Rect*, plat::IOleInPlaceUIWindow*, int32_t) {
  return plat::kSOk;
}
HRESULT FWCapi2::EnableModeless(int32_t) { return plat::kSOk; }

// IOleControl

HRESULT FWCapi2::GetControlInfo(plat::ControlInfo*) { return plat::kENotImpl; }
HRESULT FWCapi2::OnMnemonic(plat::Msg*) { return plat::kENotImpl; }
HRESULT FWCapi2::OnAmbientPropertyChange(plat::DispId) { return plat::kSOk; }
HRESULT FWCapi2::FreezeEvents(int32_t) { return plat::kSOk; }

// IOleObject

HRESULT FWCapi2::SetClientSite(plat::IOleClientSite* site) {
  clientSite_.Assign(site);
  // A container that sites the control embeds it in a document: from now on
  // the control serves that document's site.
  if (site != nullptr && !sited_) {
    sited_ = true;
    engine_.state().SetSite(siteOrigin_);
  }
  return plat::kSOk;
}

HRESULT FWCapi2::GetClientSite(plat::IOleClientSite** site) {
  if (site == nullptr) return plat::kEPointer;
  *site = clientSite_.CopyTo();
  return plat::kSOk;
}

HRESULT FWCapi2::SetHostNames(const OLECHAR*, const OLECHAR*) { return plat::kSOk; }
// The save option can be ignored because there are no persistent properties to save.
HRESULT FWCapi2::Close(uint32_t) { return InPlaceDeactivate(); }
HRESULT FWCapi2::SetMoniker(uint32_t, plat::IMoniker*) { return plat::kENotImpl; }
HRESULT FWCapi2::GetMoniker(uint32_t, uint32_t, plat::IMoniker** mk) { return NotImpl(mk); }
HRESULT FWCapi2::InitFromData(plat::IDataObject*, int32_t, uint32_t) { return plat::kENotImpl; }
HRESULT FWCapi2::GetClipboardData(uint32_t, plat::IDataObject** data) { return NotImpl(data); }

// The site passed with a verb is not stored; only SetClientSite changes clientSite_.
HRESULT FWCapi2::DoVerb(int32_t verb, plat::Msg*, plat::IOleClientSite*, int32_t, plat::Hwnd,
                        const plat::Rect* pos) {
  switch (verb) {
    case plat::kOleIVerbPrimary:
    case plat::kOleIVerbShow:
    case plat::kOleIVerbUiActivate:
    case plat::kOleIVerbInPlaceActivate:
      // Without a position the previous rectangle stays in force. The activating verbs change
      // nothing else.
      if (pos != nullptr) pos_ = *pos;
      return plat::kSOk;
    case plat::kOleIVerbHide:
      return InPlaceDeactivate();
    default:
      return plat::kENotImpl;
  }
}

HRESULT FWCapi2::EnumVerbs(plat::IEnumOleVerb** verbs) {
  if (verbs != nullptr) *verbs = nullptr;
  // This is a success code that sends the caller to the registry for the verbs, which is why the
  // enumerator is null although the call did not fail.
  return plat::kOleSUseReg;
}

HRESULT FWCapi2::Update() { return plat::kSOk; }
HRESULT FWCapi2::IsUpToDate() { return plat::kSOk; }

HRESULT FWCapi2::GetUserClassID(plat::Clsid* clsid) { return GetClassID(clsid); }

HRESULT FWCapi2::GetUserType(uint32_t, OLECHAR** userType) {
  if (userType != nullptr) *userType = nullptr;
  // As in EnumVerbs, the caller is told to read the answer from the registry.
  return plat::kOleSUseReg;
}

HRESULT FWCapi2::SetExtent(uint32_t aspect, plat::SizeL* size) {
  if (size == nullptr) return plat::kEPointer;
  if (aspect != plat::kDvAspectContent) return plat::kDvEDvAspect;
  // Kept in HIMETRIC units, 2540 to the inch: 5080 by 2540 makes the control two inches wide and
  // one high. Both GetExtent overloads and GetContentExtent then report it.
  extent_ = *size;
  return plat::kSOk;
}

HRESULT FWCapi2::GetExtent(uint32_t aspect, plat::SizeL* size) {
  if (size == nullptr) return plat::kEPointer;
  if (aspect != plat::kDvAspectContent) return plat::kDvEDvAspect;
  *size = extent_;
  return plat::kSOk;
}

// The connection is zeroed so that the caller holds no token that looks valid. DAdvise answers the
// same way.
HRESULT FWCapi2::Advise(plat::IAdviseSink*, uint32_t* connection) {
  if (connection != nullptr) *connection = 0;
  return plat::kOleEAdviseNotSupported;
}

HRESULT FWCapi2::Unadvise(uint32_t) { return plat::kOleEAdviseNotSupported; }
HRESULT FWCapi2::EnumAdvise(plat::IEnumStatData** advise) { return NotImpl(advise); }

// QuickActivate reports the same constant, so a container sees equal status bits on either route.
HRESULT FWCapi2::GetMiscStatus(uint32_t, uint32_t* status) {
  if (status == nullptr) return plat::kEPointer;
  *status = kMiscStatus;
  return plat::kSOk;
}

HRESULT FWCapi2::SetColorScheme(plat::LogPalette*) { return plat::kENotImpl; }

// IPersist, IPersistStreamInit, IPersistStorage

HRESULT FWCapi2::GetClassID(plat::Clsid* clsid) {
  if (clsid == nullptr) return plat::kEPointer;
  *clsid = kClsidFWCapi2;
  return plat::kSOk;
}

// S_FALSE means unchanged since the last save, so a container has no reason to ask for one.
HRESULT FWCapi2::IsDirty() { return plat::kSFalse; }
// Nothing is read and the stream position does not move. This matches Save, which writes nothing,
// and GetSizeMax, which reports 0; giving the control persistent data means changing all three
// together.
HRESULT FWCapi2::Load(plat::IStream* stream) {
  return stream == nullptr ? plat::kEPointer : plat::kSOk;
}
HRESULT FWCapi2::Save(plat::IStream* stream, int32_t) {
  return stream == nullptr ? plat::kEPointer : plat::kSOk;
}
HRESULT FWCapi2::GetSizeMax(uint64_t* size) {
  if (size == nullptr) return plat::kEPointer;
  *size = 0;
  return plat::kSOk;
}
HRESULT FWCapi2::InitNew() { return plat::kSOk; }
HRESULT FWCapi2::InitNew(plat::IStorage* storage) {
  return storage == nullptr ? plat::kEPointer : plat::kSOk;
}
HRESULT FWCapi2::Load(plat::IStorage* storage) {
  return storage == nullptr ? plat::kEPointer : plat::kSOk;
}
HRESULT FWCapi2::Save(plat::IStorage* storage, int32_t) {
  return storage == nullptr ? plat::kEPointer : plat::kSOk;
}
// No storage pointer is ever kept by the storage methods here, so there is nothing to reopen or to
// let go.
HRESULT FWCapi2::SaveCompleted(plat::IStorage*) { return plat::kSOk; }
HRESULT FWCapi2::HandsOffStorage() { return plat::kSOk; }

// ISpecifyPropertyPages, IQuickActivate

HRESULT FWCapi2::GetPages(plat::CaUuid* pages) {
  if (pages == nullptr) return plat::kEPointer;
  // An empty list with a null array is a valid answer and leaves the caller no memory to free.
  pages->cElems = 0;
  pages->pElems = nullptr;
  return plat::kSOk;
}

// Does in one call what a container would otherwise do through SetClientSite, SetAdvise,
// GetMiscStatus and GetViewStatus.
HRESULT FWCapi2::QuickActivate(plat::QaContainer* container, plat::QaControl* control) {
  if (container == nullptr || control == nullptr) return plat::kEPointer;
  // Going through SetClientSite also marks the control as sited when the container supplies a
  // site.
  SetClientSite(container->pClientSite);
  // A container without a sink leaves an earlier one in place, whereas a direct SetAdvise with
  // null would replace it.
  if (container->pAdviseSink != nullptr) {
    SetAdvise(plat::kDvAspectContent, 0, container->pAdviseSink);
  }
  *control = {};
  // The size must be written after the structure is cleared, because clearing wipes whatever the
  // caller put there. Fields not set below stay zero.
  control->cbSize = sizeof(plat::QaControl);
  control->dwMiscStatus = kMiscStatus;
  GetViewStatus(&control->dwViewStatus);
  return plat::kSOk;
}

HRESULT FWCapi2::SetContentExtent(plat::SizeL* size) {
  return SetExtent(plat::kDvAspectContent, size);
}

HRESULT FWCapi2::GetContentExtent(plat::SizeL* size) {
  return GetExtent(plat::kDvAspectContent, size);
}

// IDataObject

HRESULT FWCapi2::GetData(plat::FormatEtc*, plat::StgMedium*) { return plat::kENotImpl; }
HRESULT FWCapi2::GetDataHere(plat::FormatEtc*, plat::StgMedium*) { return plat::kENotImpl; }
HRESULT FWCapi2::QueryGetData(plat::FormatEtc*) { return plat::kENotImpl; }
HRESULT FWCapi2::GetCanonicalFormatEtc(plat::FormatEtc*, plat::FormatEtc*) {
  return plat::kENotImpl;
}
HRESULT FWCapi2::SetData(plat::FormatEtc*, plat::StgMedium*, int32_t) { return plat::kENotImpl; }
HRESULT FWCapi2::EnumFormatEtc(uint32_t, plat::IEnumFormatEtc** formats) {
  return NotImpl(formats);
}
HRESULT FWCapi2::DAdvise(plat::FormatEtc*, uint32_t, plat::IAdviseSink*, uint32_t* connection) {
  if (connection != nullptr) *connection = 0;
  return plat::kOleEAdviseNotSupported;
}
HRESULT FWCapi2::DUnadvise(uint32_t) { return plat::kOleEAdviseNotSupported; }
HRESULT FWCapi2::EnumDAdvise(plat::IEnumStatData** advise) { return NotImpl(advise); }

// IProvideClassInfo, IProvideClassInfo2

HRESULT FWCapi2::GetClassInfo(plat::ITypeInfo** info) {
  // The AddRef below provides the reference that the caller later releases. ClassTypeInfo must
  // return a non-null pointer, since it is dereferenced at once.
  if (info == nullptr) return plat::kEPointer;
  *info = ClassTypeInfo();
  (*info)->AddRef();
  return plat::kSOk;
}

// No kind yields a GUID: the output is the null GUID and `kind` only selects the error.
HRESULT FWCapi2::GetGUID(uint32_t kind, plat::Guid* guid) {
  if (guid == nullptr) return plat::kEPointer;
  *guid = plat::kIidNull;
  // The control fires no events, so it has no default source interface.
  return kind == plat::kGuidKindDefaultSourceDispIid ? plat::kEFail : plat::kEInvalidArg;
}

}  // namespace fw
