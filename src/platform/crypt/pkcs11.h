// The PKCS #11 module behind the card provider (this platform only; where
// the system's own card providers serve the tokens there is no such module).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plat {

// Pkcs11ModulePath is the module the card provider loads: the environment
// variable FWCAPI_PKCS11_MODULE, else the REG_SZ value "Module" of
// HKEY_LOCAL_MACHINE\Software\KOVA\FenwickATLv2\Pkcs11, else
// "p11-kit-proxy.so". The name "none" turns the tokens off: no module is
// loaded, the card provider finds no token (SCARD_E_NO_SERVICE).
std::string Pkcs11ModulePath();

// TokenContainerName names the key with CKA_ID `id` on the token with serial
// number `serial`: "pkcs11:" + serial + ":" + the id in upper-case
// hexadecimal (the card provider's container name of that key).
std::string TokenContainerName(const std::string& serial, const std::vector<uint8_t>& id);
// ParseTokenContainerName reads such a name (the hexadecimal in either
// case; the serial is everything up to the last colon): true with the serial
// and the id, false for any other name (an enrolment's own container name,
// for one).
bool ParseTokenContainerName(std::string_view name, std::string* serial, std::vector<uint8_t>* id);

// Pkcs11ResetForTesting finalises and unloads the module, so that the next
// use loads it again and reads its configuration afresh (a test's own token
// folder). With `behindOurBack` the module is finalised while this process
// goes on as if it were not, as when another part of the process finalised
// it: the next use of a token fails as a removed card would.
void Pkcs11ResetForTesting(bool behindOurBack = false);

}  // namespace fw::plat
