// Error codes of the PFX write operations (export, password change, mobile
// export) that no other layer names. Texts are in the engine's catalogue.
#pragma once

#include <cstdint>

namespace fw::pfx_ec {

inline constexpr int32_t kCannotCreateFolder = 1001;  // the export folder
inline constexpr int32_t kCannotWriteFile = 1103;     // the changed file
inline constexpr int32_t kDigestFailed = 5035;
inline constexpr int32_t kEncryptFailed = 5063;  // mobile record, cipher or text
inline constexpr int32_t kKeyNotExportable = 5205;
inline constexpr int32_t kStoreAccessDenied = 5206;
inline constexpr int32_t kExportFailed = 5210;    // the export under the new password
inline constexpr int32_t kCannotWritePfx = 5402;  // the exported file

}  // namespace fw::pfx_ec
