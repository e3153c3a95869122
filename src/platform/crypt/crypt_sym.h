// Session keys: DES and triple-DES keys imported in the clear, and the block
// encryption and decryption that runs on them.
//
// A session key lives in its handle only (never in a key container). It is
// imported with CryptImportKey (crypt_key.h) from a PLAINTEXTKEYBLOB: blob
// type 8, version 2, two reserved bytes, the algorithm identifier, the key
// length in bytes (all little-endian), then the key bytes. Triple DES with
// two keys (CALG_3DES_112) takes 16 bytes and uses K1 again for its third
// stage; three-key triple DES (CALG_3DES) 24; DES 8. Parity bits are
// ignored. The Base provider offers DES only; every other RSA provider, and
// the Diffie-Hellman ones, all three.
//
// A new key runs CBC mode from an all-zero IV. The key carries one feedback
// register: it advances with every piece and starts again from the IV after
// a final piece, or when the IV or the mode is set.
//
// Failures return false and leave the platform's code in GetLastError:
// NTE_BAD_ALGID (an algorithm the provider lacks, or a mode other than CBC
// and ECB), NTE_BAD_DATA (a blob whose key length does not fit its
// algorithm; a piece that is not whole blocks; wrong padding), NTE_BAD_VER,
// NTE_BAD_TYPE (a parameter the key does not have), NTE_BAD_KEY (a stale
// handle, or a key pair used as a session key), ERROR_MORE_DATA (the buffer
// is too short; the length needed is reported).
#pragma once

#include <cstdint>

#include "platform/crypt/crypt_prov.h"

namespace fw::plat {

namespace crypt {
// The blob type of a key in the clear.
inline constexpr uint8_t kPlaintextKeyBlob = 8;

// Session-key algorithms.
inline constexpr uint32_t kCalgDes = 0x6601;
inline constexpr uint32_t kCalg3Des = 0x6603;
inline constexpr uint32_t kCalg3Des112 = 0x6609;

// CryptSetKeyParam / CryptGetKeyParam parameters of a session key
// (kKpAlgId and kKpKeyLen are in crypt_prov.h).
inline constexpr uint32_t kKpIv = 1;
inline constexpr uint32_t kKpMode = 4;
inline constexpr uint32_t kKpBlockLen = 8;

// Cipher modes.
inline constexpr uint32_t kCryptModeCbc = 1;
inline constexpr uint32_t kCryptModeEcb = 2;
inline constexpr uint32_t kCryptModeOfb = 3;
inline constexpr uint32_t kCryptModeCfb = 4;
}  // namespace crypt

// CryptSetKeyParam sets a session key's kKpIv (8 bytes at `data`) or kKpMode
// (a 4-byte mode at `data`; CBC and ECB are offered). Either resets the
// feedback register. `flags` must be 0.
bool CryptSetKeyParam(HCryptKey key, uint32_t param, const uint8_t* data, uint32_t flags = 0);

// CryptEncrypt encrypts `*dataLen` bytes at `data` in place. Without `final`
// the length must be whole 8-byte blocks and stays the same; with it the
// remaining 0 to 7 bytes of the last block are padded PKCS#5-style (one to
// eight bytes, each holding the pad length), so the result is the length
// rounded down to a block plus one block, which must fit in `bufLen`. A null
// `data` asks for the result's length in `*dataLen`. `hash` must be 0,
// `flags` 0.
bool CryptEncrypt(HCryptKey key, HCryptHash hash, bool final, uint32_t flags, uint8_t* data,
                  uint32_t* dataLen, uint32_t bufLen);

// CryptDecrypt decrypts `*dataLen` bytes (whole blocks) at `data` in place.
// With `final` the padding of the last block is checked and removed and
// `*dataLen` becomes the plain text's length; wrong padding fails with
// NTE_BAD_DATA, wipes the last block and leaves `*dataLen` unchanged.
// `hash` must be 0, `flags` 0.
bool CryptDecrypt(HCryptKey key, HCryptHash hash, bool final, uint32_t flags, uint8_t* data,
                  uint32_t* dataLen);

}  // namespace fw::plat
