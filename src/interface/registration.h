// The control's registration in HKEY_CLASSES_ROOT: the registry script of
// the class (ProgIDs and the CLSID key with its in-process server) and the
// type library registration (TypeLib\{LIBID} and Interface\{IID}).
#pragma once

#include <string>

#include "platform/ole/oleaut.h"

namespace fw {

// RegisterServer writes the keys and values with `modulePath` (the library's
// full path, UTF-8) as the server. The CLSID key is written afresh; all of it
// is written in one transaction. A registry failure gives
// HRESULT_FROM_WIN32 of its code; a path that the ANSI code page cannot hold
// gives HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) (0x80070459) and
// writes nothing.
HRESULT RegisterServer(const std::string& modulePath);
// UnregisterServer removes what RegisterServer wrote (missing keys are
// fine); "CLSID", "TypeLib" and "Interface" themselves stay.
HRESULT UnregisterServer();

}  // namespace fw
