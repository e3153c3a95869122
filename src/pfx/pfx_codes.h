// Error codes of the PFX write operations (export, password change, mobile
// export) that no other layer names. Texts are in the engine's catalogue.
#pragma once

#include <cstdint>

#include "base/error_codes.h"

namespace fw::pfx_ec {

inline constexpr int32_t kCannotCreateFolder = ec::kCannotCreateFolder;  // the export folder
inline constexpr int32_t kCannotWriteFile = ec::kCertFileCannotWrite;    // the changed file
inline constexpr int32_t kDigestFailed = ec::kDigest;
inline constexpr int32_t kEncryptFailed = ec::kEncryptFailed;  // mobile record, cipher or text
inline constexpr int32_t kKeyNotExportable = ec::kKeyNotExportable;
inline constexpr int32_t kStoreAccessDenied = ec::kPersonalStoreDenied;
inline constexpr int32_t kExportFailed = ec::kPfxStoreDenied;  // the export under the new password
inline constexpr int32_t kCannotWritePfx = ec::kPfxCannotWrite;  // the exported file

}  // namespace fw::pfx_ec
