// The last error of the platform layer, per thread, numbered as Win32 and
// CryptoAPI number their errors, so that callers can copy it into a
// CryptoAPI error code unchanged.
#pragma once

#include <cstdint>

namespace fw::plat {

// GetLastError returns the code the last failing platform call of this thread
// left behind (0 when none failed yet).
uint32_t GetLastError();
// SetLastError replaces this thread's last error.
void SetLastError(uint32_t code);

// Fail sets the last error to `code` and returns false, for one-line failure
// paths in boolean platform calls.
inline bool Fail(uint32_t code) {
  // Successful calls such as the time conversions do not reset the code, so it describes a failure
  // only right after a call has returned false.
  SetLastError(code);
  return false;
}

namespace err {
// Win32 system errors.
inline constexpr uint32_t kSuccess = 0;
// The system errors are small plain numbers, not HRESULTs; compare them as they stand.
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidData = 13;
// Separate from kNotEnoughMemory (8); this is the one kEOutOfMemory carries in its low word.
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kReadFault = 30;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
// The time conversions report this for a null output pointer as well as for an out-of-range value.
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kBadPathname = 161;
inline constexpr uint32_t kAlreadyExists = 183;
// CryptoAPI size queries answer a buffer that is too small with this code rather than
// kInsufficientBuffer, so a retry must test for the right one.
inline constexpr uint32_t kMoreData = 234;
// Ends an enumeration normally; it is not a fault.
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kKeyDeleted = 1018;
// The list is not in numeric order from here on, so search by value before adding a code.
inline constexpr uint32_t kBadDatabase = 1009;  // ERROR_BADDB
inline constexpr uint32_t kCantWrite = 1013;    // ERROR_CANTWRITE
inline constexpr uint32_t kResourceTypeNotFound = 1813;
inline constexpr uint32_t kCancelled = 1223;
inline constexpr uint32_t kNotFound = 1168;
inline constexpr uint32_t kInternalError = 1359;
inline constexpr uint32_t kBadImpersonationLevel = 1346;
inline constexpr uint32_t kInvalidFlags = 1004;
inline constexpr uint32_t kBusy = 170;
// From here to kDatabaseFailure, IsStorageFailure accepts every code but kFileTooLarge and
// kNoUnicodeTranslation.
inline constexpr uint32_t kDiskFull = 112;               // ERROR_DISK_FULL
inline constexpr uint32_t kFileTooLarge = 223;           // ERROR_FILE_TOO_LARGE
inline constexpr uint32_t kNoUnicodeTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION
inline constexpr uint32_t kInvalidOwner = 1307;          // ERROR_INVALID_OWNER
inline constexpr uint32_t kInvalidSecurityDescr = 1338;  // ERROR_INVALID_SECURITY_DESCR
inline constexpr uint32_t kFileCorrupt = 1392;           // ERROR_FILE_CORRUPT
inline constexpr uint32_t kDatabaseFailure = 4313;       // ERROR_DATABASE_FAILURE

// CryptoAPI (NTE_*, CRYPT_E_*) and COM (E_*) values.
inline constexpr uint32_t kNteBadUid = 0x80090001;
// An HRESULT: the top bit marks failure, 0x009 is the facility and the low word the code. The set
// top bit keeps these values apart from the system errors above.
inline constexpr uint32_t kNteBadHash = 0x80090002;
inline constexpr uint32_t kNteBadKey = 0x80090003;
inline constexpr uint32_t kNteBadLen = 0x80090004;
inline constexpr uint32_t kNteBadData = 0x80090005;
inline constexpr uint32_t kNteBadSignature = 0x80090006;
inline constexpr uint32_t kNteBadVer = 0x80090007;
inline constexpr uint32_t kNteBadAlgid = 0x80090008;
inline constexpr uint32_t kNteBadFlags = 0x80090009;
inline constexpr uint32_t kNteBadType = 0x8009000A;
inline constexpr uint32_t kNteBadKeyState = 0x8009000B;
inline constexpr uint32_t kNteBadHashState = 0x8009000C;
inline constexpr uint32_t kNteNoKey = 0x8009000D;
inline constexpr uint32_t kNteNoMemory = 0x8009000E;
inline constexpr uint32_t kNteExists = 0x8009000F;
inline constexpr uint32_t kNtePerm = 0x80090010;
inline constexpr uint32_t kNteNotFound = 0x80090011;
inline constexpr uint32_t kNteBadProvider = 0x80090013;
inline constexpr uint32_t kNteBadProvType = 0x80090014;
// CryptAcquireContext reports a missing key container this way, and kNteExists when a new one
// would collide with an old one.
inline constexpr uint32_t kNteBadKeyset = 0x80090016;
inline constexpr uint32_t kNteProvTypeNotDef = 0x80090017;
inline constexpr uint32_t kNteKeysetNotDef = 0x80090019;
// The key set no longer matches its protection key (the key file is gone or
// was replaced).
inline constexpr uint32_t kNteKeysetEntryBad = 0x8009001A;
inline constexpr uint32_t kNteProvDllNotFound = 0x8009001E;
inline constexpr uint32_t kNteFail = 0x80090020;
inline constexpr uint32_t kNteBadKeysetParam = 0x8009001F;
// The provider would have had to show a prompt, but the context was opened as silent.
inline constexpr uint32_t kNteSilentContext = 0x80090022;
// Not interchangeable with kInvalidParameter (87) or kEInvalidArg (0x80070057): a comparison
// against one misses the other two.
inline constexpr uint32_t kNteInvalidParameter = 0x80090027;
inline constexpr uint32_t kCryptEBadEncode = 0x80092002;
// CRYPT_E codes share the facility of the NTE codes and differ in the low word: 0x10xx, 0x20xx and
// 0x31xx here, against 0x00xx.
inline constexpr uint32_t kCryptEInvalidMsgType = 0x80091004;
inline constexpr uint32_t kCryptEUnexpectedEncoding = 0x80091005;
inline constexpr uint32_t kCryptEBadMsg = 0x8009200D;
// Certificate store searches and enumerations also end with this code, so it often means no more
// matches.
inline constexpr uint32_t kCryptENotFound = 0x80092004;
inline constexpr uint32_t kCryptEExists = 0x80092005;
inline constexpr uint32_t kCryptENoMatch = 0x80092009;
inline constexpr uint32_t kCryptENoKeyProperty = 0x8009200B;
inline constexpr uint32_t kCryptENoDecryptCert = 0x8009200C;
inline constexpr uint32_t kCryptEPendingClose = 0x8009200F;
// der::Reader gives this for a high tag number, a malformed header and a tag that Expect did not
// want.
inline constexpr uint32_t kCryptEAsn1BadTag = 0x8009310B;
// der::Reader gives this both at a clean end of input and for a truncated element; call AtEnd
// first to tell them apart.
inline constexpr uint32_t kCryptEAsn1Eod = 0x80093102;
inline constexpr uint32_t kCryptEAsn1Corrupt = 0x80093103;
inline constexpr uint32_t kCryptEAsn1Error = 0x80093100;
inline constexpr uint32_t kCryptEUnknownAlgo = 0x80091002;
inline constexpr uint32_t kCryptEInvalidIndex = 0x80091008;
inline constexpr uint32_t kCryptEAlreadyDecrypted = 0x80091009;
inline constexpr uint32_t kCryptENotDecrypted = 0x8009100A;
inline constexpr uint32_t kCryptERecipientNotFound = 0x8009100B;
inline constexpr uint32_t kCryptESelfSigned = 0x80092007;
// Codes starting with 0x800B belong to the certificate trust facility, not to the 0x8009 one
// around them.
inline constexpr uint32_t kCertEExpired = 0x800B0101;
inline constexpr uint32_t kCertEUntrustedRoot = 0x800B0109;
inline constexpr uint32_t kCertEChaining = 0x800B010A;
inline constexpr uint32_t kCryptENoProvider = 0x80092006;
inline constexpr uint32_t kCryptEFileError = 0x80092003;
// Generic COM results with facility 0; their low words are not system error numbers.
inline constexpr uint32_t kENotImpl = 0x80004001;
inline constexpr uint32_t kENoInterface = 0x80004002;
inline constexpr uint32_t kEPointer = 0x80004003;
inline constexpr uint32_t kEFail = 0x80004005;
inline constexpr uint32_t kEUnexpected = 0x8000FFFF;
// From here on the low word is a system error under 0x8007: 0x0E is kOutOfMemory (14), 0x57
// kInvalidParameter (87) and 0x05 kAccessDenied (5).
inline constexpr uint32_t kEOutOfMemory = 0x8007000E;
inline constexpr uint32_t kEInvalidArg = 0x80070057;
inline constexpr uint32_t kEAccessDenied = 0x80070005;
}  // namespace err

}  // namespace fw::plat
