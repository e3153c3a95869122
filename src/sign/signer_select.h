// Signer selection: SelectSigner, SelectSignerEx and SelectSignerEx2 after
// the engine's frame (which cleared the error pair, dropped the current
// signer and refused the work in protected mode).
//
// The personal store is searched first (when the flags ask for it or leave
// the sources open), then a PFX file; the chosen certificate becomes the
// signer, identified by source and SHA-1 thumbprint alone. SelectSignerEx2
// also remembers the signer in the signer cache and, with a port above 0,
// first tries to take over the signer remembered there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error_pair.h"
#include "base/secret_text.h"
#include "platform/core/filetime.h"
#include "sign/signer_state.h"

namespace fw::sign {

// Bits of dwFlags that selection reads.
inline constexpr uint32_t kSelectPickerMask = 0x3;
inline constexpr uint32_t kSelectCheckValidity = 0x4;
inline constexpr uint32_t kSelectStore = 0x100;
inline constexpr uint32_t kSelectPfx = 0x200;

enum class SelectKind { kSelectSigner, kSelectSignerEx, kSelectSignerEx2 };

struct SelectRequest {
  SelectKind kind = SelectKind::kSelectSigner;
  std::string filter;
  std::string pfxPath;
  std::string pfxName;
  SecretText passwd;  // SelectSignerEx only
  std::string compareDate;
  int32_t port = 0;  // SelectSignerEx2 only
  uint32_t flags = 0;
  int32_t keyUsage = 0;
  int32_t passwdMinLength = 0;
  int32_t passwdMaxLength = 16;
};

// ParseCompareDate reads "YYYYMMDDhhmmss" as UTC; nullopt for anything else
// (not 14 digits, a field out of range, not a real calendar date).
std::optional<plat::FileTime> ParseCompareDate(const std::string& text);

// RunSignerSelection does the work after the frame and returns errorCode.
int32_t RunSignerSelection(ErrorPair& err, SignerState& signer, SelectRequest req);

}  // namespace fw::sign
