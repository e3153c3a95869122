// The library's C exports: one per automation method (GetVersion as
// GetDllVersion) plus SelectSignerINS, all on the process-wide engine; the
// batch's list export is written out below.
//
// String parameters are read-only NUL-terminated UTF-16 strings (null means
// empty); string results are automation strings that the caller frees with
// the library's SysFreeString.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/capi_engine.h"
#include "engine/module_info.h"
#include "engine/operation_list.h"
#include "interface/door_guard.h"
#include "interface/export.h"
#include "platform/ole/oleaut.h"

namespace {

// The process-wide engine lives from library load to unload.
fw::CapiEngine gProcessEngine;

// CopyArg turns one export argument into what the engine method receives: a string becomes an
// owned Bstr, a number passes through. The match is on the exact type const char16_t*; a char16_t*
// would take the other branch and go on as a bare pointer, so string parameters of exports must
// keep the const.
template <typename T>
auto CopyArg(T v) {
  if constexpr (std::is_same_v<T, const char16_t*>) {
    // The copy is a temporary of the call expression in ExportCall, so it lives until the engine
    // method has returned and is freed then, also when the method throws.
    return fw::plat::Bstr::Copy(v);
  } else {
    return v;
  }
}

// ExportCall is the path of every export: it sets up the module state, checks the string lengths,
// copies the arguments, runs the method on the process-wide engine and converts the result for C.
// P is what the engine method declares and A what the export received, so the two are deduced
// separately. The compiler checks the number of arguments and that they convert, but not the order
// of two arguments of one type.
template <typename EngineRet, typename... P, typename... A>
auto ExportCall(EngineRet (fw::CapiEngine::*op)(P...), A... args) {
  // Declared first so that it covers the length check, the copies, the call and the conversion of
  // the result, and is undone last.
  fw::ModuleStateGuard guard;
  // The copies are made inside the lambda, so they happen only after the length check, and a
  // failed allocation in them is caught too. A string of 8388608 characters has its NUL at the
  // last index TooLong reads and passes; with one character more the engine method does not run,
  // and the export gives an empty string or 5005.
  EngineRet r = fw::GuardedCallWithArgs(
      gProcessEngine, [&] { return (gProcessEngine.*op)(CopyArg(args)...); }, args...);
  if constexpr (std::is_same_v<EngineRet, fw::plat::Bstr>) {
    // Ownership moves to the caller here. Without release, the destructor of r would free the
    // string that is being returned.
    return r.release();
  } else {
    // The number may come from the guard instead of the engine method: 5003 after an exception,
    // 5005 for an overlong string.
    return r;
  }
}

}  // namespace

// One export per row of the operation list that has one.
#define FW_DEFINE_EXPORT(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, \
                         COM_PARAMS, C_PARAMS, ARGS, ...)                               \
  FW_EXPORT C_RET FW_STDCALL EXPORT C_PARAMS {                                          \
    return ExportCall(&fw::CapiEngine::NAME FW_COMMA_ARGS ARGS);                        \
  }
FW_C_EXPORTS(FW_DEFINE_EXPORT)
#undef FW_DEFINE_EXPORT

// SignPkcs7Batch: `count` texts (a null one is empty) and as many result
// slots, which hold new automation strings on 0 and are all null otherwise.
// No texts or no slots: 5005, nothing signed.
FW_EXPORT int32_t FW_STDCALL SignPkcs7Batch(const char16_t* const* texts, int32_t textsCount,
                                            int32_t dwFlags, BSTR* results) {
  fw::ModuleStateGuard guard;
  for (int32_t i = 0; results != nullptr && i < textsCount; ++i) results[i] = nullptr;
  fw::BatchTexts batch;
  if (texts == nullptr || results == nullptr || textsCount < 1) {
    batch.isList = false;
  } else {
    batch.count = static_cast<size_t>(textsCount);
    const size_t read = batch.count < fw::kBatchReadLimit ? batch.count : fw::kBatchReadLimit;
    for (size_t i = 0; i < read; ++i) batch.texts.push_back(fw::plat::Bstr::Copy(texts[i]));
  }
  std::vector<fw::plat::Bstr> messages = fw::GuardedCall(
      gProcessEngine, [&] { return gProcessEngine.SignPkcs7Batch(std::move(batch), dwFlags); });
  for (size_t i = 0; i < messages.size(); ++i) results[i] = messages[i].release();
  return gProcessEngine.state().error.errorCode;
}
