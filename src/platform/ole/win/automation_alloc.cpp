// The automation string functions of the Windows build: the system's own
// (oleaut32), so that a script engine frees what we return, and we free what
// it hands us, with one allocator. The automation layouts of this room are
// checked against the system's here, field by field.
#include <windows.h>
// after windows.h, which they need
#include <oaidl.h>
#include <oleauto.h>

#include <cstddef>

#include "base/secure_zero.h"
#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"
#include "platform/ole/typeinfo.h"

namespace fw::plat {
namespace {

// The cast keeps the address, so nothing is copied and a null stays null. It is sound only while
// both character types have the same width, which the first assertion below holds.
const wchar_t* Sys(const OLECHAR* s) { return reinterpret_cast<const wchar_t*>(s); }
// The pointer must reach the system unchanged, because a BSTR's byte length is stored just in
// front of its characters.
wchar_t* Sys(BSTR s) { return reinterpret_cast<wchar_t*>(s); }
// Ownership comes along with the pointer: what an allocation returns through here is freed with
// SysFreeString.
BSTR Ours(::BSTR s) { return reinterpret_cast<BSTR>(s); }
::SAFEARRAY* Sys(SafeArray* a) { return reinterpret_cast<::SAFEARRAY*>(a); }

static_assert(sizeof(OLECHAR) == sizeof(::OLECHAR));
// The array functions below return the system's result without a cast, so a narrower type here
// would cut codes silently.
static_assert(sizeof(HRESULT) == sizeof(::HRESULT));

// Our fields carry the system's names, so one name checks both sides.
#define FW_SAME_FIELD(OURS, THEIRS, FIELD)                          \
  static_assert(offsetof(OURS, FIELD) == offsetof(THEIRS, FIELD) && \
                    sizeof(OURS::FIELD) == sizeof(THEIRS::FIELD),   \
                #OURS "::" #FIELD " is where the system has it")

static_assert(sizeof(Guid) == sizeof(::GUID));
// The size counts as much as the offsets: variants lie side by side in argument lists and arrays,
// and a wrong size would shift each one after the first.
static_assert(sizeof(Variant) == sizeof(::VARIANT));
// The macro compares offset and size, not type, so a field that turns from signed to unsigned
// still passes.
FW_SAME_FIELD(Variant, ::VARIANT, vt);
FW_SAME_FIELD(Variant, ::VARIANT, lVal);
FW_SAME_FIELD(Variant, ::VARIANT, llVal);
FW_SAME_FIELD(Variant, ::VARIANT, dblVal);
FW_SAME_FIELD(Variant, ::VARIANT, bstrVal);
FW_SAME_FIELD(Variant, ::VARIANT, boolVal);
FW_SAME_FIELD(Variant, ::VARIANT, pvarVal);
FW_SAME_FIELD(Variant, ::VARIANT, parray);
FW_SAME_FIELD(Variant, ::VARIANT, punkVal);

static_assert(sizeof(DispParams) == sizeof(::DISPPARAMS));
FW_SAME_FIELD(DispParams, ::DISPPARAMS, rgvarg);
FW_SAME_FIELD(DispParams, ::DISPPARAMS, rgdispidNamedArgs);
FW_SAME_FIELD(DispParams, ::DISPPARAMS, cArgs);
FW_SAME_FIELD(DispParams, ::DISPPARAMS, cNamedArgs);

static_assert(sizeof(ExcepInfo) == sizeof(::EXCEPINFO));
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, wCode);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, bstrSource);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, bstrDescription);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, bstrHelpFile);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, dwHelpContext);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, pfnDeferredFillIn);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, scode);

static_assert(sizeof(TypeDesc) == sizeof(::TYPEDESC));
FW_SAME_FIELD(TypeDesc, ::TYPEDESC, vt);
static_assert(sizeof(ElemDesc) == sizeof(::ELEMDESC));
FW_SAME_FIELD(ElemDesc, ::ELEMDESC, tdesc);
FW_SAME_FIELD(ElemDesc, ::ELEMDESC, paramdesc);
FW_SAME_FIELD(ParamDesc, ::PARAMDESC, wParamFlags);

static_assert(sizeof(TypeAttr) == sizeof(::TYPEATTR));
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, guid);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, lcid);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, memidConstructor);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, lpstrSchema);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, typekind);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, cFuncs);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, cImplTypes);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, cbSizeVft);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, wTypeFlags);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, wMajorVerNum);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, wMinorVerNum);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, tdescAlias);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, idldescType);

static_assert(sizeof(FuncDesc) == sizeof(::FUNCDESC));
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, memid);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, lprgscode);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, lprgelemdescParam);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, funckind);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, invkind);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, callconv);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, cParams);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, cParamsOpt);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, oVft);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, elemdescFunc);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, wFuncFlags);

// The system's struct declares one bound, and further dimensions follow it in memory, so this size
// is that of a one-dimensional array's descriptor.
static_assert(sizeof(SafeArray) == sizeof(::SAFEARRAY));
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, cDims);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, fFeatures);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, cbElements);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, cLocks);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, pvData);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, rgsabound);

#undef FW_SAME_FIELD

}  // namespace

// The leading :: picks the system's function; without it the name would find this wrapper. The
// copy ends at the first NUL, and a null source gives a null result.
BSTR SysAllocString(const OLECHAR* psz) { return Ours(::SysAllocString(Sys(psz))); }

// `len` counts characters, without the terminator the system adds: 3 characters make a byte length
// of 6. NULs inside the text are kept, and a null `psz` gives a string whose characters are not
// initialized.
BSTR SysAllocStringLen(const OLECHAR* psz, uint32_t len) {
  return Ours(::SysAllocStringLen(Sys(psz), len));
}

// The count comes from the stored length, not from a search for a NUL, so embedded NULs are
// included; a null string gives 0.
uint32_t SysStringLen(BSTR bstr) { return ::SysStringLen(Sys(bstr)); }

uint32_t SysStringByteLen(BSTR bstr) { return ::SysStringByteLen(Sys(bstr)); }

// The length has to be read while the block is still allocated, and in bytes: a string of 4
// characters has 8 to wipe. Freeing null does nothing.
void SysFreeString(BSTR bstr) {
  // Argument copies may hold passwords: the characters are wiped before the
  // system's allocator takes the block back (it may cache it).
  if (bstr != nullptr) SecureZero(bstr, ::SysStringByteLen(Sys(bstr)));
  ::SysFreeString(Sys(bstr));
}

// Null means either a refused type or a failed allocation. Valid indexes run from `lbound` to
// `lbound + count - 1`.
SafeArray* SafeArrayCreateVector(uint16_t vt, int32_t lbound, uint32_t count) {
  // Only the element types the component makes; the system's function
  // would take others.
  if (vt != kVtBstr && vt != kVtVariant) return nullptr;
  return reinterpret_cast<SafeArray*>(::SafeArrayCreateVector(vt, lbound, count));
}

// The elements go with the array: its strings are freed and its variants cleared. The call fails
// while the array is still locked by SafeArrayAccessData.
HRESULT SafeArrayDestroy(SafeArray* psa) { return ::SafeArrayDestroy(Sys(psa)); }

uint32_t SafeArrayGetDim(SafeArray* psa) { return ::SafeArrayGetDim(Sys(psa)); }

// `dim` counts from 1. The local is needed because LONG is `long`, a different type from int32_t
// although equally wide.
HRESULT SafeArrayGetLBound(SafeArray* psa, uint32_t dim, int32_t* lbound) {
  LONG v = 0;
  // A null `lbound` is passed on as null, so that the system rejects it and the write below is not
  // reached.
  const HRESULT hr = ::SafeArrayGetLBound(Sys(psa), dim, lbound == nullptr ? nullptr : &v);
  if (hr == kSOk) *lbound = v;
  return hr;
}

// The upper bound is inclusive: a vector with lower bound 0 and 3 elements gives 2, and an empty
// one gives -1.
HRESULT SafeArrayGetUBound(SafeArray* psa, uint32_t dim, int32_t* ubound) {
  LONG v = 0;
  const HRESULT hr = ::SafeArrayGetUBound(Sys(psa), dim, ubound == nullptr ? nullptr : &v);
  if (hr == kSOk) *ubound = v;
  return hr;
}

HRESULT SafeArrayGetVartype(SafeArray* psa, uint16_t* vt) {
  VARTYPE v = 0;
  const HRESULT hr = ::SafeArrayGetVartype(Sys(psa), vt == nullptr ? nullptr : &v);
  // On failure the caller's variable keeps its old value.
  if (hr == kSOk) *vt = v;
  return hr;
}

// Success locks the array, so each successful call needs one SafeArrayUnaccessData, and `*data` is
// to be used only until then.
HRESULT SafeArrayAccessData(SafeArray* psa, void** data) {
  return ::SafeArrayAccessData(Sys(psa), data);
}

HRESULT SafeArrayUnaccessData(SafeArray* psa) { return ::SafeArrayUnaccessData(Sys(psa)); }

}  // namespace fw::plat
