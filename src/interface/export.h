// How the library's own entry points and C exports are declared: C names in
// the platform's calling convention (FW_STDCALL). On Linux the version
// script lists what leaves the library and everything else stays hidden; on
// Windows the module definition does (it also maps the decorated names of
// 32-bit __stdcall functions to the plain ones).
#pragma once

#include "platform/ole/oleaut.h"

#ifdef _WIN32
#define FW_EXPORT extern "C"
#else
#define FW_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The C exports and the entry points spell their types at global scope.
using fw::plat::BSTR;
using fw::plat::HRESULT;
using fw::plat::OLECHAR;
