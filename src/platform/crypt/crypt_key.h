// RSA key pairs in key containers, key blobs, and hash objects that sign.
//
// Key blobs use the platform's layout: an 8-byte header (blob type, version
// 2, two reserved bytes, the key's algorithm identifier), a 12-byte RSA
// header (magic "RSA1" or "RSA2", modulus length in bits, public exponent)
// and the numbers least significant byte first. A PUBLICKEYBLOB carries the
// modulus; a PRIVATEKEYBLOB the modulus, both primes (half the modulus
// length each), both CRT exponents, the CRT coefficient and the private
// exponent (modulus length).
//
// Failures leave the platform's codes in GetLastError: NTE_BAD_KEY_STATE when
// a private key may not be exported, NTE_NO_KEY for a missing key pair,
// NTE_BAD_ALGID, NTE_BAD_FLAGS, NTE_BAD_TYPE, NTE_BAD_HASH_STATE,
// NTE_BAD_SIGNATURE, NTE_PERM when the database refuses to write.
#pragma once

#include <cstdint>

#include "platform/crypt/crypt_prov.h"

namespace fw::plat {

// CryptGenKey makes a new RSA key pair for `algId` (kAtKeyExchange or
// kAtSignature, or their algorithms kCalgRsaKeyx and kCalgRsaSign) in the
// context's container, replacing a key pair of the same key slot. The
// upper 16 bits of `flags` give the modulus length (0: 1024 bits; otherwise
// 512 to 16384, a multiple of 8); kCryptExportable lets the private key be
// exported, kCryptArchivable lets it be exported once through `key` and
// never again, kCryptUserProtected makes each use of it ask (SetKeyUsePrompt).
bool CryptGenKey(HCryptProv prov, uint32_t algId, uint32_t flags, HCryptKey* key);
// CryptGetUserKey opens the context's key pair of `keySpec`.
bool CryptGetUserKey(HCryptProv prov, uint32_t keySpec, HCryptKey* key);
// CryptExportKey writes the key as a PUBLICKEYBLOB or PRIVATEKEYBLOB, with
// the buffer protocol of the platform (a null `data` asks for the size; a
// short buffer fails with ERROR_MORE_DATA and reports the size). `expKey`
// must be 0: this platform writes no encrypted blobs.
bool CryptExportKey(HCryptKey key, HCryptKey expKey, uint32_t blobType, uint32_t flags,
                    uint8_t* data, uint32_t* len);
// CryptImportKey reads a PUBLICKEYBLOB (a key of no container, for
// verifying), a PLAINTEXTKEYBLOB (a session key, crypt_sym.h) or a
// PRIVATEKEYBLOB, which it stores in the context's container
// under the key slot its algorithm names, with kCryptExportable and
// kCryptUserProtected from `flags`. `pubKey` must be 0.
bool CryptImportKey(HCryptProv prov, const uint8_t* data, uint32_t len, HCryptKey pubKey,
                    uint32_t flags, HCryptKey* key);
// CryptGetKeyParam reads kKpAlgId, kKpKeyLen (bits) or kKpPermissions, 4
// bytes each, or kKpCertificate: the certificate a card keeps beside the key
// (SCARD_E_NO_SUCH_CERTIFICATE when it keeps none).
bool CryptGetKeyParam(HCryptKey key, uint32_t param, uint8_t* data, uint32_t* len,
                      uint32_t flags = 0);
// CryptSetKeyParam with kKpCertificate stores a certificate's encoding beside
// a card's key pair, replacing an earlier one. Only the smart-card provider
// keeps certificates (others: NTE_BAD_TYPE), and only for a key of its
// container (a bare public key: NTE_BAD_KEY). The platform's call takes no
// length; this one does, so that nothing is read past the caller's bytes.
bool CryptSetKeyParam(HCryptKey key, uint32_t param, const uint8_t* data, uint32_t len,
                      uint32_t flags = 0);
bool CryptDestroyKey(HCryptKey key);

// CryptCreateHash makes a hash object of MD5, SHA-1, SHA-256/384/512 or the
// 36-byte SSL3 SHA-MD5 (which can only be set, not computed).
bool CryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags,
                     HCryptHash* hash);
bool CryptHashData(HCryptHash hash, const uint8_t* data, uint32_t len, uint32_t flags = 0);
// CryptSetHashParam with kHpHashVal sets the object to a finished digest of
// the algorithm's length; no data can be added afterwards.
bool CryptSetHashParam(HCryptHash hash, uint32_t param, const uint8_t* data, uint32_t flags = 0);
// CryptGetHashParam reads kHpAlgId, kHpHashSize or kHpHashVal (which
// finishes the hash).
bool CryptGetHashParam(HCryptHash hash, uint32_t param, uint8_t* data, uint32_t* len,
                       uint32_t flags = 0);
// CryptSignHash signs the hash with the context's key pair of `keySpec`: an
// RSASSA-PKCS1-v1_5 signature over the DigestInfo (or over the bare value
// with kCryptNoHashOid, and always for SSL3 SHA-MD5), least significant byte
// first, as long as the modulus. `description` must be null.
bool CryptSignHash(HCryptHash hash, uint32_t keySpec, const char16_t* description, uint32_t flags,
                   uint8_t* signature, uint32_t* len);
// FailSignHashForTesting lets the next `successes` signatures (calls of
// CryptSignHash that write one) succeed and fails the one after with
// `error`, once; `error` 0 switches the failure off.
void FailSignHashForTesting(uint32_t successes, uint32_t error);
// CryptVerifySignature checks a signature (least significant byte first)
// with a public key; NTE_BAD_SIGNATURE when it does not match.
bool CryptVerifySignature(HCryptHash hash, const uint8_t* signature, uint32_t len, HCryptKey pubKey,
                          const char16_t* description, uint32_t flags);
bool CryptDestroyHash(HCryptHash hash);

}  // namespace fw::plat
