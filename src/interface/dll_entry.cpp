// The library's four entry points as an in-process server: the class object,
// the unload query and self-registration.
#include "interface/com_server.h"
#include "interface/export.h"
#include "interface/registration.h"
#include "platform/host/host.h"

FW_EXPORT HRESULT FW_STDCALL DllGetClassObject(const fw::plat::Clsid& rclsid,
                                               const fw::plat::Iid& riid, void** ppv) {
  return fw::GetClassObject(rclsid, riid, ppv);
}

FW_EXPORT HRESULT FW_STDCALL DllCanUnloadNow() { return fw::CanUnloadNow(); }

FW_EXPORT HRESULT FW_STDCALL DllRegisterServer() {
  // %MODULE%: this library's own full path.
  return fw::RegisterServer(
      fw::plat::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

FW_EXPORT HRESULT FW_STDCALL DllUnregisterServer() { return fw::UnregisterServer(); }
