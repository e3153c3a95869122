// The DES block cipher and CBC mode in both directions, for DesCipher, the
// platform's symmetric provider and the tests. Not part of the public
// surface: the system itself only ever encrypts with DesCipher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"
#include "crypto/des_cipher.h"

namespace fw::crypto::internal {

// KeyBytesFor is the number of key bytes `algorithm` reads (8, 16 or 24).
size_t KeyBytesFor(uint32_t algorithm);

// DesKeySchedule computes the 16 round keys of one 8-byte DES key in
// encryption order (32 words); `decrypt` reverses them.
void DesKeySchedule(const uint8_t key[8], bool decrypt, uint32_t roundKeys[32]);

// SetUpSchedules fills `s` for `algorithm` (any value other than kCalg3Des
// and kCalg3Des112 means DES) from `keyLength` bytes at `key`, for
// encryption or for decryption. False when the key is too short.
bool SetUpSchedules(uint32_t algorithm, const uint8_t* key, size_t keyLength, bool decrypt,
                    DesSchedules* s);

// CryptBlock runs one 8-byte block through the stages of `s` (initial
// permutation, all rounds, final permutation).
void CryptBlock(const DesSchedules& s, const uint8_t in[8], uint8_t out[8]);

// CbcEncrypt empties `out`, then writes CBC encryption with PKCS#5 padding of
// `length` bytes (8 * (length / 8 + 1) bytes). `s` must be set up for
// encryption. False for a null pointer, a length below 1 or a result too
// long for a ByteBuffer.
bool CbcEncrypt(ByteBuffer& out, const DesSchedules& s, const uint8_t iv[8], const void* data,
                int32_t length);

// CbcDecrypt empties `out`, then decrypts `length` bytes (a positive multiple
// of 8) and removes the PKCS#5 padding. `s` must be set up for decryption.
// False, with an empty output, for a bad length or bad padding; a message
// that was all padding decrypts to an empty buffer and true.
bool CbcDecrypt(ByteBuffer& out, const DesSchedules& s, const uint8_t iv[8], const void* data,
                int32_t length);

}  // namespace fw::crypto::internal
