// IFWCapi2: the dual automation interface of the control, 63 methods in
// the order of their dispatch identifiers (the virtual table follows the
// seven IUnknown and IDispatch slots in that order), as the operation list
// names them.
#pragma once

#include <cstdint>

#include "engine/operation_list.h"
#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw {

inline constexpr plat::Iid kIidIFWCapi2 = FW_IID_IFWCapi2;

class IFWCapi2 : public plat::IDispatch {
 public:
#define FW_DECLARE_METHOD(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, \
                          COM_PARAMS, ...)                                               \
  virtual HRESULT FW_STDCALL NAME COM_PARAMS = 0;
  FW_INTERFACE_IFWCapi2(FW_DECLARE_METHOD)
#undef FW_DECLARE_METHOD

      protected : ~IFWCapi2() = default;
};

}  // namespace fw
