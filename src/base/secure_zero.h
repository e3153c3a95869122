// Wiping memory that held secrets (passwords, keys, digests of them).
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// SecureZero overwrites `size` bytes at `p` with zeros in a way the compiler
// may not drop, for memory that held secrets. Null or 0 does nothing.
void SecureZero(void* p, size_t size) noexcept;

// WipeString zeroes a string's whole storage (its capacity, so text left from
// a longer earlier value goes too), then empties it.
inline void WipeString(std::string& secret) noexcept {
  SecureZero(secret.data(), secret.capacity());
  secret.clear();
}

}  // namespace fw
