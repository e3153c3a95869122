// The library as an in-process server: its lock count (live objects, server
// locks and outside references to its class factory and type information),
// the cached class factory of FWCapi2 and the answers behind the library's
// DllGetClassObject and DllCanUnloadNow.
#pragma once

#include <cstdint>

#include "platform/ole/com.h"

namespace fw {

void LockModule();
void UnlockModule();
int32_t ModuleLockCount();

// GetClassObject hands out the class factory of FWCapi2 (IUnknown or
// IClassFactory); any other class gives CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(const plat::Clsid& clsid, const plat::Iid& riid, void** ppv);
// CanUnloadNow is S_OK when nothing holds the library, otherwise S_FALSE.
HRESULT CanUnloadNow();

}  // namespace fw
