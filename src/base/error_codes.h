// The error codes as constants, ec::kName, one per row of base/error_list.h
// (which also gives each its catalogue text). Subsystems give these their own
// local names where that reads better, but the numbers live in the list only.
// kMemory (5002) is also what a dialog that cannot be created gives.
#pragma once

#include <cstdint>

#include "base/error_list.h"

namespace fw::ec {

#define FW_ERROR_CONSTANT(CODE, NAME, ...) inline constexpr int32_t NAME = CODE;
FW_ERROR_CODES(FW_ERROR_CONSTANT)
FW_UNLISTED_ERROR_CODES(FW_ERROR_CONSTANT)
#undef FW_ERROR_CONSTANT

// CardCode is the code of a smart-card failure the platform reported with
// `platformCode`, or `otherwise` when that is no card's code. A token that
// is not there is a card not ready; a PIN question the user cancelled is a
// cancel.
constexpr int32_t CardCode(uint32_t platformCode, int32_t otherwise) {
  switch (platformCode) {
    case 0x8010001D:  // SCARD_E_NO_SERVICE
      return kCardServiceStopped;
    case 0x8010000A:  // SCARD_E_TIMEOUT
      return kCardTimeout;
    case 0x80100069:  // SCARD_W_REMOVED_CARD
      return kCardInsertion;
    case 0x8010006C:  // SCARD_W_CHV_BLOCKED
      return kCardLocked;
    case 0x8010001E:  // SCARD_E_SERVICE_STOPPED
      return kCardServiceHalted;
    case 0x8010006B:  // SCARD_W_WRONG_CHV
      return kCardPinWrong;
    case 0x80100017:  // SCARD_E_READER_UNAVAILABLE
      return kCardReaderDisabled;
    case 0x8010000C:  // SCARD_E_NO_SMARTCARD
    case 0x8010006F:  // SCARD_W_CARD_NOT_AUTHENTICATED
      return kCardNotReady;
    case 0x8010006E:  // SCARD_W_CANCELLED_BY_USER
      return kCancelled;
    default:
      return otherwise;
  }
}

}  // namespace fw::ec
