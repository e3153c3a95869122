// The control's type information, built from the method table: the dispatch
// view of IFWCapi2 (63 methods with their DISPIDs, parameter names and
// types, and the late-bound call) and the class FWCapi2 that implements it.
#pragma once

#include "platform/ole/typeinfo.h"

namespace fw {

// Both live as long as the library; an outside reference locks the module.
plat::ITypeInfo* InterfaceTypeInfo();
// The dispatch view of IFWBatchSign, the second interface of the class.
plat::ITypeInfo* BatchInterfaceTypeInfo();
plat::ITypeInfo* ClassTypeInfo();

}  // namespace fw
