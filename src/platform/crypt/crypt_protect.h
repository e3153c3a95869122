// Per-user data protection as callers of the platform know it: a secret is
// protected for the current user and can be unprotected only by that user
// with the same data root (each data root has its own protection key).
// The protected form is authenticated: altered bytes, bytes protected under
// another data root and bytes protected for another purpose of this platform
// do not unprotect.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/secure_bytes.h"

namespace fw::plat {

// CryptProtectData protects `plain` in user scope (no entropy, no prompt).
// False, with the last error set, when the data root cannot keep a key.
bool CryptProtectData(std::span<const uint8_t> plain, std::vector<uint8_t>* protectedData);
// CryptUnprotectData gives back the secret; false (last error set, mostly
// NTE_BAD_DATA, 0x80090005) for anything that is not intact data protected
// by this user under this data root.
bool CryptUnprotectData(std::span<const uint8_t> protectedData, SecureBytes* plain);

}  // namespace fw::plat
