// Data protection for secrets at rest. On Windows both calls are the
// system's CryptProtectData for the user, the purpose its extra entropy, and
// there is no key file. On Linux, the way the platform protects a user's
// data: each data root has its own 256-bit protection key, made on
// first use and kept in the file "protection.key" (mode 0600) beside the
// database, and every secret is sealed with AES-256-GCM under that key,
// bound to a purpose text so that a sealed value cannot be moved to another
// place and still open.
//
// The key's id (a digest of it) is recorded in the database and carried by
// every sealed value, so a lost or replaced key file is recognised: no new
// key is made while values sealed with the old one are stored, and a key
// file that is missing, damaged, foreign, not owned by the user or readable
// by others is refused (NTE_KEYSET_ENTRY_BAD 0x8009001A, ERROR_FILE_CORRUPT
// 1392, ERROR_INVALID_OWNER 1307, ERROR_INVALID_SECURITY_DESCR 1338) with
// nothing written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/secure_bytes.h"

namespace fw::plat {

// ProtectData seals `plain`; false (last error set) when the data root or its
// key file cannot be used.
bool ProtectData(std::span<const uint8_t> plain, std::string_view purpose,
                 std::vector<uint8_t>* sealed);
// UnprotectData opens a sealed value; false with NTE_BAD_DATA (0x80090005)
// when it was altered or belongs to another purpose or data root, or with
// one of the key file's codes above when the key cannot be used.
bool UnprotectData(std::span<const uint8_t> sealed, std::string_view purpose, SecureBytes* plain);

// ProtectionKeyProblem is a sentence naming the key file and what is wrong
// with it, from this thread's last failing call above ("" when the key was
// not the problem).
std::string ProtectionKeyProblem();

}  // namespace fw::plat
