// Key generation and pending-key records.
//
// A request's key pair is made in a fresh key container of the selected
// provider, screened (weak_key.h) and regenerated in the same container when
// the screen rejects it, up to kMaxKeyAttempts keys in all. Once its request
// is built, a pending-key record names the container under
// HKEY_CURRENT_USER\Software\KOVA\FenwickATL\<container>, so that the issued
// certificate can be bound to the key later (accept.h), in any control
// instance and after a restart. Records are written once and never changed
// or removed by the library.
//
// The routines report through the engine's error pair: 0 or the first
// failure's code, with the system's code beside it where there is one.
#pragma once

#include <cstdint>
#include <string>

#include "base/error_pair.h"
#include "enroll/csp_context.h"
#include "platform/crypt/crypt_prov.h"

namespace fw::enroll {

// The registry path (below HKEY_CURRENT_USER) of the pending-key records that
// every enrolment operation sets in the context before it starts.
inline constexpr const char* kRecordsRoot = "Software\\KOVA\\FenwickATL";
// The key the registry probe writes its throw-away value under.
inline constexpr const char* kProbeKey = "Software\\KOVA\\";
inline constexpr int kMaxKeyAttempts = 20;

// RegistryWriteProbe opens HKEY_CURRENT_USER\Software\KOVA\ for writing
// (or, when it does not exist, the deepest key on its path that does: the
// probe creates no key), writes a DWORD value with a fresh random name and
// deletes it again. True when all of it worked; otherwise the last error
// says why.
bool RegistryWriteProbe();

// RandomContainerName is 16 bytes from the system's cryptographic random
// source as upper-case hexadecimal in groups of 4, 2, 2, 2 and 6 bytes joined
// by "-" (36 characters, the shape of a GUID), so that names made at the same
// moment by two passes or two controls never meet. Empty (last error set)
// when the random source fails.
std::string RandomContainerName();

// SetKeyParameters takes a request operation's arguments: keyBits 1024, 2048
// or 4096 (anything else returns 5301 and changes nothing), then genKeyFlags
// 0, 2 or 3 as they are and every other value as 1, and keySpec 1. Returns 0
// or 5301.
int32_t SetKeyParameters(CspContext& csp, int32_t keyBits, int32_t genKeyFlags);

// GenerateFlags is the CryptGenKey flags of the next key: the modulus length
// in the upper 16 bits and, for a provider whose name begins with
// "Microsoft", CRYPT_EXPORTABLE (bit 0 of genKeyFlags) or else
// CRYPT_ARCHIVABLE, and CRYPT_USER_PROTECTED (bit 1).
uint32_t GenerateFlags(const CspContext& csp);

// GenerateKeyPair makes one exchange key (key slot 1) with its request and
// its record; the request text (Base64, one line), or "" on failure.
std::string GenerateKeyPair(CspContext& csp, ErrorPair& error, const std::u16string& commonName);

// GenerateKeyPairs makes a signature key (key slot 2) and then an exchange
// key (key slot 1), each in its own container with its own record, and
// gives their requests. Any failure empties both texts; a failure of the
// second pass leaves the first container and record in place. Returns the
// error code.
int32_t GenerateKeyPairs(CspContext& csp, ErrorPair& error, const std::u16string& commonName,
                         std::string* csrSign, std::string* csrEncrypt);

// BuildPkcs10 signs a PKCS #10 request for the key pair of `keySpec` in the
// open provider `prov`: subject CN=commonName as a BMPString, the key's
// public-key information, no attributes, sha1WithRSAEncryption. Returns it
// as one line of Base64; "" with 5302 (the platform's code beside it) when
// encoding or signing fails, or 5002 when the Base64 encoding fails.
std::string BuildPkcs10(ErrorPair& error, plat::HCryptProv prov, uint32_t keySpec,
                        const std::u16string& commonName);

}  // namespace fw::enroll
