// The PKCS #11 module behind the card provider (this platform only; where
// the system's own card providers serve the tokens there is no such module).
#pragma once

#include <string>

namespace fw::plat {

// Pkcs11ModulePath is the module the card provider loads: the environment
// variable FWCAPI_PKCS11_MODULE, else the REG_SZ value "Module" of
// HKEY_LOCAL_MACHINE\Software\KOVA\FenwickATLv2\Pkcs11, else
// "p11-kit-proxy.so". The name "none" turns the tokens off: no module is
// loaded, the card provider finds no token (SCARD_E_NO_SERVICE).
std::string Pkcs11ModulePath();

// Pkcs11ResetForTesting finalises and unloads the module, so that the next
// use loads it again and reads its configuration afresh (a test's own token
// folder). With `behindOurBack` the module is finalised while this process
// goes on as if it were not, as when another part of the process finalised
// it: the next use of a token fails as a removed card would.
void Pkcs11ResetForTesting(bool behindOurBack = false);

}  // namespace fw::plat
