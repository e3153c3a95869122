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

const wchar_t* Sys(const OLECHAR* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* Sys(BSTR s) { return reinterpret_cast<wchar_t*>(s); }
BSTR Ours(::BSTR s) { return reinterpret_cast<BSTR>(s); }
::SAFEARRAY* Sys(SafeArray* a) { return reinterpret_cast<::SAFEARRAY*>(a); }

static_assert(sizeof(OLECHAR) == sizeof(::OLECHAR));
static_assert(sizeof(HRESULT) == sizeof(::HRESULT));

#define FW_SAME_FIELD(OURS, THEIRS, FIELD, SYSFIELD)                   \
  static_assert(offsetof(OURS, FIELD) == offsetof(THEIRS, SYSFIELD) && \
                    sizeof(OURS::FIELD) == sizeof(THEIRS::SYSFIELD),   \
                #OURS "::" #FIELD " is where the system has it")

static_assert(sizeof(Guid) == sizeof(::GUID));
static_assert(sizeof(Variant) == sizeof(::VARIANT));
FW_SAME_FIELD(Variant, ::VARIANT, vt, vt);
FW_SAME_FIELD(Variant, ::VARIANT, lVal, lVal);
FW_SAME_FIELD(Variant, ::VARIANT, llVal, llVal);
FW_SAME_FIELD(Variant, ::VARIANT, dblVal, dblVal);
FW_SAME_FIELD(Variant, ::VARIANT, bstrVal, bstrVal);
FW_SAME_FIELD(Variant, ::VARIANT, boolVal, boolVal);
FW_SAME_FIELD(Variant, ::VARIANT, pvarVal, pvarVal);

static_assert(sizeof(DispParams) == sizeof(::DISPPARAMS));
FW_SAME_FIELD(DispParams, ::DISPPARAMS, rgvarg, rgvarg);
FW_SAME_FIELD(DispParams, ::DISPPARAMS, rgdispidNamedArgs, rgdispidNamedArgs);
FW_SAME_FIELD(DispParams, ::DISPPARAMS, cArgs, cArgs);
FW_SAME_FIELD(DispParams, ::DISPPARAMS, cNamedArgs, cNamedArgs);

static_assert(sizeof(ExcepInfo) == sizeof(::EXCEPINFO));
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, wCode, wCode);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, bstrSource, bstrSource);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, bstrDescription, bstrDescription);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, bstrHelpFile, bstrHelpFile);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, dwHelpContext, dwHelpContext);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, pfnDeferredFillIn, pfnDeferredFillIn);
FW_SAME_FIELD(ExcepInfo, ::EXCEPINFO, scode, scode);

static_assert(sizeof(TypeDesc) == sizeof(::TYPEDESC));
FW_SAME_FIELD(TypeDesc, ::TYPEDESC, vt, vt);
static_assert(sizeof(ElemDesc) == sizeof(::ELEMDESC));
FW_SAME_FIELD(ElemDesc, ::ELEMDESC, tdesc, tdesc);
FW_SAME_FIELD(ElemDesc, ::ELEMDESC, paramdesc, paramdesc);
FW_SAME_FIELD(ParamDesc, ::PARAMDESC, wParamFlags, wParamFlags);

static_assert(sizeof(TypeAttr) == sizeof(::TYPEATTR));
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, guid, guid);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, lcid, lcid);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, memidConstructor, memidConstructor);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, lpstrSchema, lpstrSchema);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, typekind, typekind);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, cFuncs, cFuncs);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, cImplTypes, cImplTypes);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, cbSizeVft, cbSizeVft);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, wTypeFlags, wTypeFlags);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, wMajorVerNum, wMajorVerNum);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, wMinorVerNum, wMinorVerNum);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, tdescAlias, tdescAlias);
FW_SAME_FIELD(TypeAttr, ::TYPEATTR, idldescType, idldescType);

static_assert(sizeof(FuncDesc) == sizeof(::FUNCDESC));
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, memid, memid);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, lprgscode, lprgscode);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, lprgelemdescParam, lprgelemdescParam);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, funckind, funckind);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, invkind, invkind);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, callconv, callconv);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, cParams, cParams);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, cParamsOpt, cParamsOpt);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, oVft, oVft);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, elemdescFunc, elemdescFunc);
FW_SAME_FIELD(FuncDesc, ::FUNCDESC, wFuncFlags, wFuncFlags);

static_assert(sizeof(SafeArray) == sizeof(::SAFEARRAY));
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, cDims, cDims);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, fFeatures, fFeatures);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, cbElements, cbElements);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, cLocks, cLocks);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, pvData, pvData);
FW_SAME_FIELD(SafeArray, ::SAFEARRAY, rgsabound, rgsabound);
FW_SAME_FIELD(Variant, ::VARIANT, parray, parray);
FW_SAME_FIELD(Variant, ::VARIANT, punkVal, punkVal);

#undef FW_SAME_FIELD

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) { return Ours(::SysAllocString(Sys(psz))); }

BSTR SysAllocStringLen(const OLECHAR* psz, uint32_t len) {
  return Ours(::SysAllocStringLen(Sys(psz), len));
}

uint32_t SysStringLen(BSTR bstr) { return ::SysStringLen(Sys(bstr)); }

uint32_t SysStringByteLen(BSTR bstr) { return ::SysStringByteLen(Sys(bstr)); }

void SysFreeString(BSTR bstr) {
  // Argument copies may hold passwords: the characters are wiped before the
  // system's allocator takes the block back (it may cache it).
  if (bstr != nullptr) SecureZero(bstr, ::SysStringByteLen(Sys(bstr)));
  ::SysFreeString(Sys(bstr));
}

SafeArray* SafeArrayCreateVector(uint16_t vt, int32_t lbound, uint32_t count) {
  // Only the element types the component makes; the system's function
  // would take others.
  if (vt != kVtBstr && vt != kVtVariant) return nullptr;
  return reinterpret_cast<SafeArray*>(::SafeArrayCreateVector(vt, lbound, count));
}

HRESULT SafeArrayDestroy(SafeArray* psa) { return ::SafeArrayDestroy(Sys(psa)); }

uint32_t SafeArrayGetDim(SafeArray* psa) { return ::SafeArrayGetDim(Sys(psa)); }

HRESULT SafeArrayGetLBound(SafeArray* psa, uint32_t dim, int32_t* lbound) {
  LONG v = 0;
  const HRESULT hr = ::SafeArrayGetLBound(Sys(psa), dim, lbound == nullptr ? nullptr : &v);
  if (hr == kSOk) *lbound = v;
  return hr;
}

HRESULT SafeArrayGetUBound(SafeArray* psa, uint32_t dim, int32_t* ubound) {
  LONG v = 0;
  const HRESULT hr = ::SafeArrayGetUBound(Sys(psa), dim, ubound == nullptr ? nullptr : &v);
  if (hr == kSOk) *ubound = v;
  return hr;
}

HRESULT SafeArrayGetVartype(SafeArray* psa, uint16_t* vt) {
  VARTYPE v = 0;
  const HRESULT hr = ::SafeArrayGetVartype(Sys(psa), vt == nullptr ? nullptr : &v);
  if (hr == kSOk) *vt = v;
  return hr;
}

HRESULT SafeArrayAccessData(SafeArray* psa, void** data) {
  return ::SafeArrayAccessData(Sys(psa), data);
}

HRESULT SafeArrayUnaccessData(SafeArray* psa) { return ::SafeArrayUnaccessData(Sys(psa)); }

}  // namespace fw::plat
