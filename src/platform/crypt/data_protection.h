// Data protection for secrets at rest, the way the platform protects a
// user's data: each data root has its own 256-bit protection key, made on
// first use and kept in the file "protection.key" (mode 0600) beside the
// database, and every secret is sealed with AES-256-GCM under that key,
// bound to a purpose text so that a sealed value cannot be moved to another
// place and still open.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/secure_bytes.h"

namespace fw::plat {

// ProtectData seals `plain`; false (last error set) when the data root or its
// key file cannot be used.
bool ProtectData(std::span<const uint8_t> plain, std::string_view purpose,
                 std::vector<uint8_t>* sealed);
// UnprotectData opens a sealed value; false with NTE_BAD_DATA (0x80090005)
// when it was altered, belongs to another purpose or another data root, or
// the key file is gone.
bool UnprotectData(std::span<const uint8_t> sealed, std::string_view purpose, SecureBytes* plain);

}  // namespace fw::plat
