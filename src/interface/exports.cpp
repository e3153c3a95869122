// The library's C exports: one per automation method (GetVersion as
// GetDllVersion) plus SelectSignerINS, all on the process-wide engine.
//
// String parameters are read-only NUL-terminated UTF-16 strings (null means
// empty); string results are automation strings that the caller frees with
// the library's SysFreeString.
#include <cstdint>
#include <type_traits>

#include "engine/capi_engine.h"
#include "engine/module_info.h"
#include "engine/operation_list.h"
#include "interface/door_guard.h"
#include "platform/ole/oleaut.h"

#define FW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The process-wide engine lives from library load to unload.
fw::CapiEngine gProcessEngine;

template <typename T>
auto CopyArg(T v) {
  if constexpr (std::is_same_v<T, const char16_t*>) {
    return fw::plat::Bstr::Copy(v);
  } else {
    return v;
  }
}

template <typename EngineRet, typename... P, typename... A>
auto ExportCall(EngineRet (fw::CapiEngine::*op)(P...), A... args) {
  fw::ModuleStateGuard guard;
  EngineRet r = fw::GuardedCallWithArgs(
      gProcessEngine, [&] { return (gProcessEngine.*op)(CopyArg(args)...); }, args...);
  if constexpr (std::is_same_v<EngineRet, fw::plat::Bstr>) {
    return r.release();
  } else {
    return r;
  }
}

}  // namespace

// One export per row of the operation list that has one.
#define FW_DEFINE_EXPORT(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, \
                         COM_PARAMS, C_PARAMS, ARGS, ...)                               \
  FW_EXPORT C_RET EXPORT C_PARAMS { return ExportCall(&fw::CapiEngine::NAME FW_COMMA_ARGS ARGS); }
FW_C_EXPORTS(FW_DEFINE_EXPORT)
#undef FW_DEFINE_EXPORT
