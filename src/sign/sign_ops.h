// SignPkcs1 and SignPkcs7 after the engine's frame and content check.
//
// Both find the signer again from the signer fields alone (the personal
// store, kept open in signerStore for later signatures, or the PFX file,
// loaded afresh for each signature and unloaded at the end, its password
// taken from the signer cache when the cache names the same file), read its
// key-provider information, acquire its private key with the platform's
// cache flag into signerProv, optionally ask the user (the sign
// confirmation dialog), digest the data with the component's own code and
// let the provider sign the finished digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_pair.h"
#include "sign/signer_state.h"

namespace fw::sign {

// Bits of dwFlags.
inline constexpr uint32_t kPkcs1Base64 = 0x100;
inline constexpr uint32_t kSignAnsi = 0x800;
inline constexpr uint32_t kSignMd5 = 0x1000;
inline constexpr uint32_t kPkcs1Sha1OverMd5 = 0x2000;
inline constexpr uint32_t kPkcs1LittleEndian = 0x4000;
inline constexpr uint32_t kSignConfirm = 0x8000;
inline constexpr uint32_t kPkcs7NoCertificates = 0x100;
inline constexpr uint32_t kPkcs7Chain = 0x200;
inline constexpr uint32_t kPkcs7Detached = 0x400;
inline constexpr uint32_t kPkcs7Attributes = 0x2000;

// The content as both forms: its UTF-16 code units and its ANSI
// conversion (up to the first NUL, not empty).
struct SignContent {
  std::u16string_view wide;
  std::string ansi;
};

// SignPkcs1Text gives the signature as upper-case hexadecimal or Base64, or
// "" on failure with the error pair set (5067, 5201, 1102, the PFX loader's
// codes, 5206, 5225, 5070, 5002, 5061).
std::string SignPkcs1Text(ErrorPair& err, SignerState& signer, const SignContent& content,
                          uint32_t flags);
// SignPkcs7Text gives the Base64 of a signedData ContentInfo, or "" on
// failure (as SignPkcs1Text, and 5040, 5202, 5305 with its step number).
std::string SignPkcs7Text(ErrorPair& err, SignerState& signer, const SignContent& content,
                          uint32_t flags);

// The bounds of a batch: at most this many texts, and this many bytes of
// their UTF-16 code units in all.
inline constexpr size_t kMaxBatchTexts = 100;
inline constexpr size_t kMaxBatchBytes = size_t{1} << 20;

// BatchWithinBounds is true for 1 to kMaxBatchTexts texts whose UTF-16 code
// units, two bytes each, take at most kMaxBatchBytes.
bool BatchWithinBounds(size_t count, size_t totalCodeUnits);

// SignPkcs7BatchTexts signs every content with the one current signer, found
// once: one message per content, in order, each what SignPkcs7Text gives for
// it. With kSignConfirm the batch confirmation shows every content once.
// All or nothing: on failure the result is empty, the error pair is the one
// the failing content's signature left, and `*failedIndex` is its index (-1
// when the failure concerns the whole batch: the signer, the dialog).
std::vector<std::string> SignPkcs7BatchTexts(ErrorPair& err, SignerState& signer,
                                             std::span<const SignContent> contents, uint32_t flags,
                                             int32_t* failedIndex);

// ChainAcceptable is the rule that decides whether a chain with trust error
// status `e` may travel in a message: a chain whose only fault is its
// untrusted root, or that has a time fault, is accepted.
bool ChainAcceptable(uint32_t e);

}  // namespace fw::sign
