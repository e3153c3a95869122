// The error codes that more than one layer names. Every code has its text in
// the engine's catalogue; subsystems give these their own local names where
// that reads better, but the numbers live here only.
#pragma once

#include <cstdint>

namespace fw::ec {

inline constexpr int32_t kSuccess = 0;
// A record or key export of the enrolment failed (no catalogue text).
inline constexpr int32_t kEnrollRecord = 5;
inline constexpr int32_t kFileCannotRead = 1002;
inline constexpr int32_t kProtectedMode = 1500;
inline constexpr int32_t kWeakRsaKey = 1501;
inline constexpr int32_t kGeneral = 5001;
inline constexpr int32_t kMemory = 5002;  // also: a dialog that cannot be created
inline constexpr int32_t kMemoryShort = 5003;
inline constexpr int32_t kNotSupported = 5004;
inline constexpr int32_t kBadParameter = 5005;
inline constexpr int32_t kBase64 = 5008;
inline constexpr int32_t kCertNotFound = 5010;
inline constexpr int32_t kCertExpired = 5011;
inline constexpr int32_t kCertNotYetValid = 5012;
inline constexpr int32_t kCertUsageUnsuitable = 5017;
inline constexpr int32_t kCertFormat = 5040;
inline constexpr int32_t kCspNameUnknown = 5046;
inline constexpr int32_t kCspNotAvailable = 5047;
inline constexpr int32_t kKeyNotFound = 5060;
inline constexpr int32_t kCancelled = 5070;
inline constexpr int32_t kPersonalStoreOpen = 5201;
inline constexpr int32_t kCspResource = 5203;
inline constexpr int32_t kNoPrivateKey = 5204;
inline constexpr int32_t kPersonalStoreDenied = 5206;
inline constexpr int32_t kPkcs12Format = 5207;
inline constexpr int32_t kPkcs12Password = 5208;
inline constexpr int32_t kPasswdMismatch = 5209;
inline constexpr int32_t kCspDenied = 5211;
inline constexpr int32_t kMemoryStoreOpen = 5226;
inline constexpr int32_t kKeyLength = 5301;
inline constexpr int32_t kKeyGeneration = 5302;
inline constexpr int32_t kPfxCannotRead = 5401;
inline constexpr int32_t kFileNotFound = 5902;
inline constexpr int32_t kNoRights = 5906;

// The smart card's codes: what a card provider's failures (the platform's
// SCARD_ codes) become in an operation.
inline constexpr int32_t kCardNoService = 3201;
inline constexpr int32_t kCardTimeout = 3202;
inline constexpr int32_t kCardRemoved = 3203;
inline constexpr int32_t kCardPinLocked = 3204;
inline constexpr int32_t kCardServiceStopped = 3205;
inline constexpr int32_t kCardWrongPin = 3206;
inline constexpr int32_t kCardReaderDisabled = 3207;
inline constexpr int32_t kCardNotReady = 5225;

// CardCode is the code of a smart-card failure the platform reported with
// `platformCode`, or `otherwise` when that is no card's code. A token that
// is not there is a card not ready; a PIN question the user cancelled is a
// cancel.
constexpr int32_t CardCode(uint32_t platformCode, int32_t otherwise) {
  switch (platformCode) {
    case 0x8010001D:  // SCARD_E_NO_SERVICE
      return kCardNoService;
    case 0x8010000A:  // SCARD_E_TIMEOUT
      return kCardTimeout;
    case 0x80100069:  // SCARD_W_REMOVED_CARD
      return kCardRemoved;
    case 0x8010006C:  // SCARD_W_CHV_BLOCKED
      return kCardPinLocked;
    case 0x8010001E:  // SCARD_E_SERVICE_STOPPED
      return kCardServiceStopped;
    case 0x8010006B:  // SCARD_W_WRONG_CHV
      return kCardWrongPin;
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
