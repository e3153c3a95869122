/*
 * Sorts error codes by a fixed list: what is not named there, such as kBusy or kAccessDenied, does
 * not count as a storage failure.
 */
#include "platform/core/persistence.h"

#include "platform/core/last_error.h"

namespace fw::plat {

bool IsStorageFailure(uint32_t code) {
  switch (code) {
    case err::kDiskFull:
    case err::kFileCorrupt:
    case err::kDatabaseFailure:
    case err::kBadDatabase:
    case err::kCantWrite:
    case err::kWriteFault:
    case err::kReadFault:
    case err::kInvalidOwner:
    case err::kInvalidSecurityDescr:
    case err::kNteKeysetEntryBad:
      return true;
    default:
      return false;
  }
}

}  // namespace fw::plat
