// The result codes of the signing operations that the base list does not
// name (their texts are in the engine's catalogue).
#pragma once

#include <cstdint>

#include "base/error_codes.h"

namespace fw::sign_ec {
inline constexpr int32_t kPfxFileMissing = ec::kCertFileCannotRead;
inline constexpr int32_t kBadCertificate = ec::kCertFormat;
inline constexpr int32_t kSignFailed = ec::kSignFailed;
inline constexpr int32_t kNoSigner = ec::kNoSigner;
inline constexpr int32_t kNoChain = ec::kNoChain;
inline constexpr int32_t kKeyAccessDenied = ec::kPersonalStoreDenied;
inline constexpr int32_t kCardNotReady = ec::kCardNotReady;
inline constexpr int32_t kEncodeFailed = ec::kAsn1Encode;
}  // namespace fw::sign_ec
