// The weak-key screen: a newly generated RSA key pair is used only when its
// private numbers are consistent as an RSA key with Chinese-remainder
// components (PKCS #1, RFC 8017 section 3.2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crypt/crypt_prov.h"

namespace fw::enroll {

// The checks, in the order they run; CheckRsaPrivateBlob names the first that
// fails.
enum class RsaCheck : int {
  kPassed = 0,
  kModulus = 1,          // p * q = n
  kExponentP = 2,        // d mod (p - 1) = dP
  kExponentQ = 3,        // d mod (q - 1) = dQ
  kCoefficient = 4,      // q^-1 mod p = qInv (the inverse exists)
  kPrivateExponent = 5,  // (d * e) mod ((p - 1)(q - 1)) = 1
  kPublicExponent = 6,   // gcd(e, (p - 1)(q - 1)) = 1
  kUnreadable = -1,      // the blob is too short, or the arithmetic failed
};

// CheckRsaPrivateBlob reads a PRIVATEKEYBLOB (modulus length from its RSA
// header; every number little-endian in its fixed-width field, so leading
// zero bytes do not change a value) and runs the checks in order, stopping at
// the first that does not hold.
RsaCheck CheckRsaPrivateBlob(const uint8_t* blob, size_t size);

// CheckRsaPublicBlob is the screen of a key whose private numbers cannot be
// read because they never leave their card: a PUBLICKEYBLOB passes when its
// modulus has exactly `bits` bits and is odd, and its public exponent is odd
// and at least 3. The card's own generator answers for the rest.
bool CheckRsaPublicBlob(const uint8_t* blob, size_t size, uint32_t bits);

// IsWeakCardKey screens a card's new key through its public blob
// (CheckRsaPublicBlob): true (weak) when the blob cannot be read (its code
// goes into `capiErrorCode`) or fails.
bool IsWeakCardKey(uint32_t& capiErrorCode, plat::HCryptKey key, uint32_t bits);

// IsWeakRsaKey is the screen on a key handle: true (weak, throw it away) for
// a null handle, a key whose private blob the provider does not give out
// (its code then goes into `capiErrorCode`), or a blob that fails a check;
// false when every check holds. The exported blob is wiped before it is
// freed.
bool IsWeakRsaKey(uint32_t& capiErrorCode, plat::HCryptKey key);

}  // namespace fw::enroll
