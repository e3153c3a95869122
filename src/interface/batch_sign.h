// IFWBatchSign: the control's dual interface for a batch of signatures, beside
// IFWCapi2 (whose methods and dispatch ids it leaves alone) and
// IFWSiteOrigin, as the operation list names it; and the forms its list of
// texts takes through automation (docs/signing.md, "Signing a batch").
#pragma once

#include <vector>

#include "engine/capi_engine.h"
#include "engine/operation_list.h"
#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw {

inline constexpr plat::Iid kIidIFWBatchSign = FW_IID_IFWBatchSign;

class IFWBatchSign : public plat::IDispatch {
 public:
#define FW_DECLARE_METHOD(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, \
                          COM_PARAMS, ...)                                               \
  virtual HRESULT FW_STDCALL NAME COM_PARAMS = 0;
  FW_INTERFACE_IFWBatchSign(FW_DECLARE_METHOD)
#undef FW_DECLARE_METHOD

      protected : ~IFWBatchSign() = default;
};

// ReadBatchTexts reads a list of texts as a page's script or a program passes
// it: a one-dimensional SAFEARRAY of strings or of variants, or a script
// array (an object with "length" and the members "0", "1", ...), also by
// reference. Each element is copied up to its first NUL; an element that is
// no string is turned into one as automation turns an argument, and one that
// cannot be (an object) ends the reading there (badElement). At most
// kBatchReadLimit elements are read.
BatchTexts ReadBatchTexts(const plat::Variant& texts);

// PutStringArray hands `items` over in `out` (cleared first) as
// VT_ARRAY | VT_BSTR with lower bound 0; none gives an array without elements.
void PutStringArray(std::vector<plat::Bstr> items, plat::Variant* out);

}  // namespace fw
