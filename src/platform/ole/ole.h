// The OLE embedding interfaces that an ActiveX control answers, so that a
// container can site, view, activate and persist it, and the safety
// interface with which a browser asks whether a page may script it.
//
// Only what the control itself needs is defined: window, device and message
// types are opaque, and the interfaces that the control merely receives or
// hands out (sinks, storages, monikers, enumerators) are opaque except for
// IUnknown, which is all the control calls on them.
#pragma once

#include <cstdint>

#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw::plat {

class ITypeInfo;

// Opaque window-system handles and structures.
using Hwnd = void*;
using Hdc = void*;
using Hmenu = void*;
using Haccel = void*;
using Hpalette = void*;
// Where the interfaces below use these structures they take them by pointer, so incomplete types
// are enough and no layout has to be kept in step.
struct Msg;
struct LogPalette;
struct DvTargetDevice;
struct FormatEtc;
struct StgMedium;
struct OleMenuGroupWidths;

// Containers pass pointers to such blocks across the binary boundary, so the order and width of
// the four fields must stay as they are. One type serves for both Rect and RectL because the
// platform lays the two out alike.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
using RectL = Rect;
// In the extent calls of the embedding interfaces these are HIMETRIC units, hundredths of a
// millimetre: one inch is 2540, whatever the screen's resolution.
struct SizeL {
  int32_t cx = 0;
  int32_t cy = 0;
};
// QueryHitPoint takes this by value, so its size of eight bytes is part of how that call passes
// its arguments.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// A counted array of GUIDs (property pages).
struct CaUuid {
  // The object that fills this allocates pElems with the COM task allocator, and the caller frees
  // it; memory from new or a static array would break that.
  uint32_t cElems = 0;
  Guid* pElems = nullptr;
};

// Interfaces the control only holds or passes on.
class IAdviseSink : public IUnknown {
 protected:
  // Protected and not virtual, here and in the interfaces below: deleting through an interface
  // pointer does not compile, so lifetime runs through Release. A virtual destructor would also
  // add entries to the function table that binary callers index.
  ~IAdviseSink() = default;
};
class IOleClientSite : public IUnknown {
 protected:
  ~IOleClientSite() = default;
};
// IDataObject is defined further down; the other names in this group stay incomplete in this
// header, which is enough to pass pointers to them.
class IMoniker;
class IDataObject;
class IStream;
class IStorage;
class IDropTarget;
class IOleInPlaceFrame;
class IOleInPlaceUIWindow;
class IContinue;
class IEnumOleVerb;
class IEnumStatData;
class IEnumFormatEtc;
class IFont;
class IOleUndoManager;
class IPropertyNotifySink;

// What a container passes to IQuickActivate::QuickActivate.
struct QaContainer {
  // The caller sets this to the size of the structure. The interface pointers that follow are
  // borrowed for the call: the control must AddRef those it keeps, and must expect null for what a
  // container does not offer.
  uint32_t cbSize = 0;
  IOleClientSite* pClientSite = nullptr;
  IAdviseSink* pAdviseSink = nullptr;
  IPropertyNotifySink* pPropertyNotifySink = nullptr;
  IUnknown* pUnkEventSink = nullptr;
  uint32_t dwAmbientFlags = 0;
  uint32_t colorFore = 0;
  uint32_t colorBack = 0;
  IFont* pFont = nullptr;
  IOleUndoManager* pUndoMgr = nullptr;
  uint32_t dwAppearance = 0;
  int32_t lcid = 0;
  Hpalette hpal = nullptr;
  IUnknown* pBindHost = nullptr;
  IUnknown* pOleControlSite = nullptr;
  IUnknown* pServiceProvider = nullptr;
};

// What the control answers to it.
struct QaControl {
  // The container sets the size and the control fills in the rest. The two cookies name the
  // connections made to the event sink and the property sink, and are what ends those connections
  // later.
  uint32_t cbSize = 0;
  uint32_t dwMiscStatus = 0;
  uint32_t dwViewStatus = 0;
  uint32_t dwEventCookie = 0;
  uint32_t dwPropNotifyCookie = 0;
  uint32_t dwPointerActivationPolicy = 0;
};

// The caller sets cb before the call; cAccel is the number of entries in the table behind hAccel.
struct ControlInfo {
  uint32_t cb = 0;
  Haccel hAccel = nullptr;
  uint16_t cAccel = 0;
  uint32_t dwFlags = 0;
};

// Status codes of the embedding interfaces.
inline constexpr HRESULT kOleSUseReg = 0x00040000;  // "look in the registry"
// The top bit marks a failure and makes the signed HRESULT negative, hence the casts. kOleSUseReg
// has that bit clear, so a plain success test accepts it, and a caller has to compare for it by
// value.
inline constexpr HRESULT kOleEAdviseNotSupported = static_cast<HRESULT>(0x80040003);
inline constexpr HRESULT kDvEDvAspect = static_cast<HRESULT>(0x8004006B);
// The usual answer of GetIDsOfNames and Invoke when their reserved riid argument is not kIidNull.
inline constexpr HRESULT kDispEUnknownInterface = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT kDispEBadIndex = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT kEAccessDenied = static_cast<HRESULT>(0x80070005);

// Draw aspects, verbs and hit results.
inline constexpr uint32_t kDvAspectContent = 1;
// Values for the verb argument of DoVerb. Negative verbs are predefined by OLE, while zero and
// above belong to the object, with 0 as its default action.
inline constexpr int32_t kOleIVerbPrimary = 0;
inline constexpr int32_t kOleIVerbShow = -1;
inline constexpr int32_t kOleIVerbHide = -3;
inline constexpr int32_t kOleIVerbUiActivate = -4;
inline constexpr int32_t kOleIVerbInPlaceActivate = -5;
// The platform also defines 1 for a transparent part and 2 for a near miss, so a hit is tested by
// comparing with kHitResultHit, not with non-zero.
inline constexpr uint32_t kHitResultOutside = 0;
inline constexpr uint32_t kHitResultHit = 3;

// The safety options a browser asks for.
inline constexpr uint32_t kInterfaceSafeForUntrustedCaller = 1;
// The two options are bits: 1 | 2 = 3 names both. The first concerns scripts that call the object,
// the second the data it is initialised from.
inline constexpr uint32_t kInterfaceSafeForUntrustedData = 2;

// GUID kinds of IProvideClassInfo2::GetGUID.
inline constexpr uint32_t kGuidKindDefaultSourceDispIid = 1;

// The public identities of the interfaces.
inline constexpr Iid kIidPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Guid compares all 16 bytes, so a mistyped digit in these tables still compiles but makes a
// container's request for that interface go unrecognised.
inline constexpr Iid kIidPersistStorage = {
    0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr Iid kIidPersistPropertyBag = {
    0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr Iid kIidViewObject = {0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidViewObject2 = {0x00000127, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The three view interfaces form one chain of single inheritance, so one IViewObjectEx pointer can
// answer all three identities. The same holds for the windowless in-place interface and its two
// bases.
inline constexpr Iid kIidViewObjectEx = {
    0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
inline constexpr Iid kIidOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidOleInPlaceObject = {
    0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidOleInPlaceObjectWindowless = {
    0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
inline constexpr Iid kIidOleInPlaceActiveObject = {
    0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidOleControl = {
    0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Iid kIidOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidSpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Iid kIidQuickActivate = {
    0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
inline constexpr Iid kIidDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Iid kIidProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr Iid kIidObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr Iid kIidConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Iid kIidObjectWithSite = {
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
inline constexpr Iid kIidTypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The proxy/stub class of automation-compatible interfaces.
inline constexpr Clsid kClsidPsOaInterface = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Callers reach these methods by position in the function table, so here and below the order of
// declaration is the contract. A method the control does not support must still be declared and
// answered with an error code.
class IViewObject : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL Draw(uint32_t aspect, int32_t index, void* aspectInfo,
                                  DvTargetDevice* target, Hdc targetDev, Hdc drawDev,
                                  const RectL* bounds, const RectL* wBounds, IContinue* cont,
                                  uintptr_t contArg) = 0;
  virtual HRESULT FW_STDCALL GetColorSet(uint32_t aspect, int32_t index, void* aspectInfo,
                                         DvTargetDevice* target, Hdc targetDev,
                                         LogPalette** colorSet) = 0;
  // Gives out a token in *freeze that the caller hands to Unfreeze; until then the frozen view is
  // to keep drawing the same picture.
  virtual HRESULT FW_STDCALL Freeze(uint32_t aspect, int32_t index, void* aspectInfo,
                                    uint32_t* freeze) = 0;
  virtual HRESULT FW_STDCALL Unfreeze(uint32_t freeze) = 0;
  // Holds a single sink: a new one replaces the last, and null ends the notifications.
  // IOleObject::Advise, by contrast, gives each sink its own connection number.
  virtual HRESULT FW_STDCALL SetAdvise(uint32_t aspects, uint32_t advf, IAdviseSink* sink) = 0;
  // A sink handed out carries a reference that the caller releases. The caller may pass null for
  // outputs it does not want.
  virtual HRESULT FW_STDCALL GetAdvise(uint32_t* aspects, uint32_t* advf, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

// Adds one entry after those inherited: IUnknown takes positions 0 to 2, IViewObject 3 to 8, and
// GetExtent 9.
class IViewObject2 : public IViewObject {
 public:
  virtual HRESULT FW_STDCALL GetExtent(uint32_t aspect, int32_t index, DvTargetDevice* target,
                                       SizeL* size) = 0;

 protected:
  ~IViewObject2() = default;
};

class IViewObjectEx : public IViewObject2 {
 public:
  virtual HRESULT FW_STDCALL GetRect(uint32_t aspect, RectL* rect) = 0;
  virtual HRESULT FW_STDCALL GetViewStatus(uint32_t* status) = 0;
  // Lets a container ask whether an object without a window of its own is under the pointer. The
  // bounds and the point share the container window's client coordinates, so they compare
  // directly.
  virtual HRESULT FW_STDCALL QueryHitPoint(uint32_t aspect, const Rect* bounds, Point loc,
                                           int32_t closeHint, uint32_t* hitResult) = 0;
  virtual HRESULT FW_STDCALL QueryHitRect(uint32_t aspect, const Rect* bounds, const Rect* loc,
                                          int32_t closeHint, uint32_t* hitResult) = 0;
  virtual HRESULT FW_STDCALL GetNaturalExtent(uint32_t aspect, int32_t index,
                                              DvTargetDevice* target, Hdc targetDev,
                                              void* extentInfo, SizeL* size) = 0;

 protected:
  ~IViewObjectEx() = default;
};

class IOleWindow : public IUnknown {
 public:
  // An object active without a window has no handle to give and answers with a failure, so callers
  // must check the result before using *hwnd.
  virtual HRESULT FW_STDCALL GetWindow(Hwnd* hwnd) = 0;
  virtual HRESULT FW_STDCALL ContextSensitiveHelp(int32_t enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  // Ends in-place activity altogether, including any active user interface; UIDeactivate takes
  // away just the interface and leaves the object active in place.
  virtual HRESULT FW_STDCALL InPlaceDeactivate() = 0;
  virtual HRESULT FW_STDCALL UIDeactivate() = 0;
  // Both rectangles are in the parent window's client coordinates; the visible part is where they
  // overlap.
  virtual HRESULT FW_STDCALL SetObjectRects(const Rect* pos, const Rect* clip) = 0;
  virtual HRESULT FW_STDCALL ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleInPlaceObjectWindowless : public IOleInPlaceObject {
 public:
  // The container forwards messages here because a windowless object has no window procedure. S_OK
  // means handled, with the answer in *result; S_FALSE asks the container for its default
  // handling.
  virtual HRESULT FW_STDCALL OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                             intptr_t* result) = 0;
  virtual HRESULT FW_STDCALL GetDropTarget(IDropTarget** target) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

// Shares the base IOleWindow with IOleInPlaceObject. A class that implements both holds two such
// bases, so its QueryInterface must choose one path for kIidOleWindow; a direct cast is ambiguous.
class IOleInPlaceActiveObject : public IOleWindow {
 public:
  // S_OK tells the caller that the key was used up, S_FALSE that it is still to be processed. Both
  // are success codes, so a success test cannot tell them apart.
  virtual HRESULT FW_STDCALL TranslateAccelerator(Msg* msg) = 0;
  virtual HRESULT FW_STDCALL OnFrameWindowActivate(int32_t activate) = 0;
  virtual HRESULT FW_STDCALL OnDocWindowActivate(int32_t activate) = 0;
  virtual HRESULT FW_STDCALL ResizeBorder(const Rect* border, IOleInPlaceUIWindow* window,
                                          int32_t frameWindow) = 0;
  virtual HRESULT FW_STDCALL EnableModeless(int32_t enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

class IOleControl : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL GetControlInfo(ControlInfo* info) = 0;
  virtual HRESULT FW_STDCALL OnMnemonic(Msg* msg) = 0;
  // The id names the one ambient property that changed; kDispIdUnknown (-1) means that several
  // did, and the control reads again those it uses.
  virtual HRESULT FW_STDCALL OnAmbientPropertyChange(DispId id) = 0;
  // Calls nest: each non-zero call is undone by one with zero, so an implementation needs a count,
  // not a flag.
  virtual HRESULT FW_STDCALL FreezeEvents(int32_t freeze) = 0;

 protected:
  ~IOleControl() = default;
};

class IOleObject : public IUnknown {
 public:
  // The object keeps a reference to the new site and releases the old one. Null detaches it, which
  // also breaks the reference cycle between container and control.
  virtual HRESULT FW_STDCALL SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT FW_STDCALL GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT FW_STDCALL SetHostNames(const OLECHAR* app, const OLECHAR* obj) = 0;
  // Moves the object out of its running state but does not replace Release: the caller still gives
  // back its references.
  virtual HRESULT FW_STDCALL Close(uint32_t saveOption) = 0;
  virtual HRESULT FW_STDCALL SetMoniker(uint32_t which, IMoniker* mk) = 0;
  virtual HRESULT FW_STDCALL GetMoniker(uint32_t assign, uint32_t which, IMoniker** mk) = 0;
  virtual HRESULT FW_STDCALL InitFromData(IDataObject* data, int32_t creation,
                                          uint32_t reserved) = 0;
  virtual HRESULT FW_STDCALL GetClipboardData(uint32_t reserved, IDataObject** data) = 0;
  virtual HRESULT FW_STDCALL DoVerb(int32_t verb, Msg* msg, IOleClientSite* site, int32_t index,
                                    Hwnd parent, const Rect* pos) = 0;
  virtual HRESULT FW_STDCALL EnumVerbs(IEnumOleVerb** verbs) = 0;
  virtual HRESULT FW_STDCALL Update() = 0;
  virtual HRESULT FW_STDCALL IsUpToDate() = 0;
  virtual HRESULT FW_STDCALL GetUserClassID(Clsid* clsid) = 0;
  virtual HRESULT FW_STDCALL GetUserType(uint32_t form, OLECHAR** userType) = 0;
  // The size is in HIMETRIC and applies to the given aspect; kDvEDvAspect is the code for an
  // aspect the object does not support.
  virtual HRESULT FW_STDCALL SetExtent(uint32_t aspect, SizeL* size) = 0;
  virtual HRESULT FW_STDCALL GetExtent(uint32_t aspect, SizeL* size) = 0;
  // The number put in *connection is what Unadvise takes to end this one connection.
  virtual HRESULT FW_STDCALL Advise(IAdviseSink* sink, uint32_t* connection) = 0;
  virtual HRESULT FW_STDCALL Unadvise(uint32_t connection) = 0;
  virtual HRESULT FW_STDCALL EnumAdvise(IEnumStatData** advise) = 0;
  // An object may answer kOleSUseReg instead of filling *status, which sends the caller to the
  // registered value.
  virtual HRESULT FW_STDCALL GetMiscStatus(uint32_t aspect, uint32_t* status) = 0;
  virtual HRESULT FW_STDCALL SetColorScheme(LogPalette* palette) = 0;

 protected:
  ~IOleObject() = default;
};

// Base of both persistence interfaces below. A class that implements the two can serve both with
// one GetClassID, but has to pick a path when it converts itself to IPersist.
class IPersist : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL GetClassID(Clsid* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistStreamInit : public IPersist {
 public:
  // S_OK means changed and S_FALSE unchanged; as both are success codes, callers compare with
  // S_OK.
  virtual HRESULT FW_STDCALL IsDirty() = 0;
  virtual HRESULT FW_STDCALL Load(IStream* stream) = 0;
  virtual HRESULT FW_STDCALL Save(IStream* stream, int32_t clearDirty) = 0;
  virtual HRESULT FW_STDCALL GetSizeMax(uint64_t* size) = 0;
  // Starts the object with default state in place of Load: a container calls one or the other, not
  // both.
  virtual HRESULT FW_STDCALL InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

class IPersistStorage : public IPersist {
 public:
  virtual HRESULT FW_STDCALL IsDirty() = 0;
  virtual HRESULT FW_STDCALL InitNew(IStorage* storage) = 0;
  virtual HRESULT FW_STDCALL Load(IStorage* storage) = 0;
  virtual HRESULT FW_STDCALL Save(IStorage* storage, int32_t sameAsLoad) = 0;
  // Ends the period after Save in which the object must not write to its storage. A storage given
  // here replaces the one held, as is needed after HandsOffStorage made the object release it.
  virtual HRESULT FW_STDCALL SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT FW_STDCALL HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL GetPages(CaUuid* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

class IQuickActivate : public IUnknown {
 public:
  // Folds the separate calls that set the site, the sinks and the ambient values into one exchange
  // to speed up loading; loading the object's state comes after it.
  virtual HRESULT FW_STDCALL QuickActivate(QaContainer* container, QaControl* control) = 0;
  virtual HRESULT FW_STDCALL SetContentExtent(SizeL* size) = 0;
  virtual HRESULT FW_STDCALL GetContentExtent(SizeL* size) = 0;

 protected:
  ~IQuickActivate() = default;
};

class IDataObject : public IUnknown {
 public:
  // The object provides the medium and the caller releases it. With GetDataHere the caller brings
  // the medium and the object just fills it.
  virtual HRESULT FW_STDCALL GetData(FormatEtc* format, StgMedium* medium) = 0;
  virtual HRESULT FW_STDCALL GetDataHere(FormatEtc* format, StgMedium* medium) = 0;
  virtual HRESULT FW_STDCALL QueryGetData(FormatEtc* format) = 0;
  virtual HRESULT FW_STDCALL GetCanonicalFormatEtc(FormatEtc* in, FormatEtc* out) = 0;
  // A non-zero release passes ownership of the medium to the object if the call succeeds; with
  // zero the caller keeps it and frees it.
  virtual HRESULT FW_STDCALL SetData(FormatEtc* format, StgMedium* medium, int32_t release) = 0;
  virtual HRESULT FW_STDCALL EnumFormatEtc(uint32_t direction, IEnumFormatEtc** formats) = 0;
  virtual HRESULT FW_STDCALL DAdvise(FormatEtc* format, uint32_t advf, IAdviseSink* sink,
                                     uint32_t* connection) = 0;
  virtual HRESULT FW_STDCALL DUnadvise(uint32_t connection) = 0;
  virtual HRESULT FW_STDCALL EnumDAdvise(IEnumStatData** advise) = 0;

 protected:
  ~IDataObject() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  // The type information handed out carries a reference that the caller must release.
  virtual HRESULT FW_STDCALL GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  // With kGuidKindDefaultSourceDispIid as the kind, this gives the identity of the object's
  // default event interface, so a container can connect without reading type information.
  virtual HRESULT FW_STDCALL GetGUID(uint32_t kind, Guid* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

class IObjectSafety : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL GetInterfaceSafetyOptions(const Iid& riid, uint32_t* supported,
                                                       uint32_t* enabled) = 0;
  // The mask chooses the options to change and enabled gives their new values: mask 3 with enabled
  // 1 turns the caller option on and the data option off. The setting applies to the interface
  // named by riid, not to the whole object.
  virtual HRESULT FW_STDCALL SetInterfaceSafetyOptions(const Iid& riid, uint32_t mask,
                                                       uint32_t enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

}  // namespace fw::plat
