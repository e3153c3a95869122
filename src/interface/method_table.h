// The automation description of IFWCapi2: one entry per method with its
// dispatch identifier, name, parameter names and types, and the invoker that
// turns variant arguments into a call through the interface. This table is
// the control's type information: GetIDsOfNames and Invoke use it. It is
// written from the operation list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/batch_sign.h"
#include "interface/ifwcapi2.h"
#include "platform/ole/com.h"

namespace fw {

// An invoker calls through `obj`, a pointer to the method's own interface.
using MethodInvoker = HRESULT (*)(void* obj, const plat::DispParams* params, plat::Variant* result,
                                  uint32_t* argErr);

struct MethodInfo {
  plat::DispId dispid;
  const char* name;
  std::vector<const char*> paramNames;
  // One letter per parameter: 'S' string, 'I' 32-bit integer, 'L' a list of
  // strings (a VARIANT).
  const char* paramKinds;
  bool returnsString;
  bool returnsList;  // a VARIANT holding a SAFEARRAY of strings
  MethodInvoker invoke;
};

// Methods lists IFWCapi2's 63 methods in ascending dispatch identifier order;
// BatchMethods IFWBatchSign's.
std::span<const MethodInfo> Methods();
std::span<const MethodInfo> BatchMethods();
// FindMethodByName looks a method of `in` up regardless of letter case
// (ASCII), as automation names are matched; null when unknown.
const MethodInfo* FindMethodByName(std::u16string_view name, std::span<const MethodInfo> in);
const MethodInfo* FindMethodByName(std::u16string_view name);
const MethodInfo* FindMethodById(plat::DispId id, std::span<const MethodInfo> in);
const MethodInfo* FindMethodById(plat::DispId id);
// AutomationNameEquals compares a name as automation does (ASCII letters
// regardless of case).
bool AutomationNameEquals(std::u16string_view a, const char* b);

// The library's C export names, as the operation list gives them: one per
// method (GetVersion as GetDllVersion) plus SelectSignerINS, then the batch's.
std::vector<std::string> OperationExportNames();

}  // namespace fw
