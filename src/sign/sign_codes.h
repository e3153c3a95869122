// The result codes of the signing operations that the base list does not
// name (their texts are in the engine's catalogue).
#pragma once

#include <cstdint>

#include "base/error_codes.h"

namespace fw::sign_ec {
inline constexpr int32_t kPfxFileMissing = 1102;
inline constexpr int32_t kBadCertificate = 5040;
inline constexpr int32_t kSignFailed = 5061;
inline constexpr int32_t kNoSigner = 5067;
inline constexpr int32_t kNoChain = 5202;
inline constexpr int32_t kKeyAccessDenied = 5206;
inline constexpr int32_t kCardNotReady = ec::kCardNotReady;
inline constexpr int32_t kEncodeFailed = 5305;
}  // namespace fw::sign_ec
