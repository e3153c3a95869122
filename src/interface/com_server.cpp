#include "interface/com_server.h"

#include <atomic>

#include "engine/module_info.h"
#include "interface/fwcapi2.h"
#include "interface/identity.h"

namespace fw {
namespace {

std::atomic<int32_t> gLocks{0};

// The one class factory, cached for the library's life. Only outside
// references count: while a client holds the factory, the library stays.
class ClassFactory final : public ModuleLockedObject<plat::IClassFactory, plat::kIidClassFactory> {
 public:
  HRESULT FW_STDCALL CreateInstance(plat::IUnknown* outer, const plat::Iid& riid,
                                    void** ppv) override {
    return FWCapi2::CreateInstance(outer, riid, ppv);
  }
  HRESULT FW_STDCALL LockServer(int32_t lock) override {
    if (lock != 0) {
      LockModule();
    } else {
      UnlockModule();
    }
    return plat::kSOk;
  }
};

ClassFactory gFactory;

}  // namespace

void LockModule() { ++gLocks; }
void UnlockModule() { --gLocks; }
int32_t ModuleLockCount() { return gLocks.load(); }

HRESULT GetClassObject(const plat::Clsid& clsid, const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  if (clsid != kClsidFWCapi2) return plat::kClassEClassNotAvailable;
  return gFactory.QueryInterface(riid, ppv);
}

HRESULT CanUnloadNow() {
  ModuleStateGuard guard;
  // The MFC side holds no objects of its own, so only the module's lock
  // count decides.
  return ModuleLockCount() == 0 ? plat::kSOk : plat::kSFalse;
}

}  // namespace fw
