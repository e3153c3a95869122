// The library as an in-process server: its lock count (live objects, server
// locks and outside references to its class factory and type information),
// the cached class factory of FWCapi2 and the answers behind the library's
// DllGetClassObject and DllCanUnloadNow.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ole/com.h"

namespace fw {

void LockModule();
void UnlockModule();
int32_t ModuleLockCount();

// ModuleLockedObject is the IUnknown of an object that lives as long as the
// library (the class factory, the type descriptions) and whose outside
// references hold the library: QueryInterface answers IUnknown and `kIid`
// with the object itself, the first reference locks the module and the
// last one unlocks it.
template <typename Interface, const plat::Iid& kIid>
class ModuleLockedObject : public Interface {
 public:
  HRESULT FW_STDCALL QueryInterface(const plat::Iid& riid, void** ppv) override {
    if (ppv == nullptr) return plat::kEPointer;
    *ppv = nullptr;
    if (riid != plat::kIidUnknown && riid != kIid) return plat::kENoInterface;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return plat::kSOk;
  }
  uint32_t FW_STDCALL AddRef() override {
    const uint32_t n = ++refs_;
    if (n == 1) LockModule();
    return n;
  }
  uint32_t FW_STDCALL Release() override {
    const uint32_t n = --refs_;
    if (n == 0) UnlockModule();
    return n;
  }

 private:
  std::atomic<uint32_t> refs_{0};
};

// GetClassObject hands out the class factory of FWCapi2 (IUnknown or
// IClassFactory); any other class gives CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(const plat::Clsid& clsid, const plat::Iid& riid, void** ppv);
// CanUnloadNow is S_OK when nothing holds the library, otherwise S_FALSE.
HRESULT CanUnloadNow();

}  // namespace fw
