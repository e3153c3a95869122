/*
 * Reports the version from a record a test has set, or else from the system's own. GetVersionEx
 * and GetSystemMetricServerR2 both fetch it through Record, so an override changes both.
 */
#include <mutex>

#include "platform/core/last_error.h"
#include "platform/host/os_version_internal.h"

namespace fw::plat {
namespace {

std::mutex gMutex;
std::optional<OsVersionInfo> gOsOverride;

// Record is the test's record, or the system's.
bool Record(OsVersionInfo* v) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOsOverride) {
      if (gOsOverride->size == 0) return Fail(err::kInvalidParameter);
      *v = *gOsOverride;
      return true;
    }
  }
  return SystemOsVersion(v);
}

}  // namespace

bool GetVersionEx(OsVersionInfo* info) {
  if (info == nullptr) return Fail(err::kInvalidParameter);
  if (info->size != kOsVersionInfoSize && info->size != kOsVersionInfoExSize) {
    return Fail(err::kInsufficientBuffer);
  }
  OsVersionInfo v;
  if (!Record(&v)) return false;
  // The copy below overwrites `size` with the record's own value, so the caller's is saved and put
  // back.
  const uint32_t size = info->size;
  *info = v;
  info->size = size;
  // The basic 148-byte record has no room for these fields, so its callers see zeros.
  if (size == kOsVersionInfoSize) {
    info->servicePackMajor = 0;
    info->servicePackMinor = 0;
    info->productType = 0;
  }
  return true;
}

int GetSystemMetricServerR2() {
  OsVersionInfo v;
  return Record(&v) && v.serverR2 ? 1 : 0;
}

void SetOsVersionForTesting(std::optional<OsVersionInfo> info) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOsOverride = std::move(info);
}

}  // namespace fw::plat
