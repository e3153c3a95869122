// IFWPageCall: one call into the control that runs a member and reads what
// the call left, for a host that relays a page's calls (the browser door's
// native host). Through IDispatch alone that takes four calls per page call:
// the member, then GetErrorCode, GetCapiErrorCode and GetErrorMsg (and
// GetBatchErrorIndex after a list); this interface answers all of it in one.
//
// It is the control's own, like IFWSiteOrigin: not in the type library, not
// part of IFWCapi2, and no script reaches it. The member runs through the
// control's own IDispatch::Invoke, so everything Invoke decides (the site's
// allow-list check, argument coercion, its failures) holds here unchanged.
#pragma once

#include <cstdint>

#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw {

// {67AE9642-8DD4-4AD7-A4E0-E9C8F416B700}
inline constexpr plat::Iid kIidFWPageCall = {
    0x67AE9642, 0x8DD4, 0x4AD7, {0xA4, 0xE0, 0xE9, 0xC8, 0xF4, 0x16, 0xB7, 0x00}};

// What a call left in the engine, as the readers give it right after it.
struct PageCallErrors {
  int32_t errorCode = 0;      // GetErrorCode
  int32_t capiErrorCode = 0;  // GetCapiErrorCode
  BSTR errorMsg = nullptr;    // GetErrorMsg; the caller frees it with SysFreeString
  // GetBatchErrorIndex when the result is a list of texts, -1 otherwise.
  int32_t batchErrorIndex = -1;
};

class IFWPageCall : public plat::IUnknown {
 public:
  // InvokeWithErrors calls member `id` with `params` exactly as
  // IDispatch::Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD |
  // DISPATCH_PROPERTYGET, params, result, null, argErr) does, then fills
  // `errors`. When Invoke fails its HRESULT is returned, `result` is as Invoke
  // left it and `errors` holds no message. E_POINTER, with nothing run, when
  // `result` or `errors` is null.
  virtual HRESULT FW_STDCALL InvokeWithErrors(plat::DispId id, plat::DispParams* params,
                                              plat::Variant* result, PageCallErrors* errors,
                                              uint32_t* argErr) = 0;

 protected:
  ~IFWPageCall() = default;
};

}  // namespace fw
