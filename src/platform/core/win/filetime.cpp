// System time from the system's clock and calendar; local time by the
// system's time zone, with the daylight-saving rule of the moment converted.
#include "platform/core/filetime.h"

#include <mutex>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

std::mutex gClockMutex;
std::optional<FileTime> gFrozen;

constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

FILETIME ToSystem(FileTime ft) {
  return FILETIME{static_cast<DWORD>(ft.ticks), static_cast<DWORD>(ft.ticks >> 32)};
}

FileTime FromSystem(const FILETIME& ft) {
  return FileTime{static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime};
}

SYSTEMTIME ToSystem(const SystemTime& st) {
  return SYSTEMTIME{st.year, st.month,  st.dayOfWeek, st.day,
                    st.hour, st.minute, st.second,    st.milliseconds};
}

SystemTime FromSystem(const SYSTEMTIME& st) {
  return SystemTime{st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                    st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
}

}  // namespace

FileTime GetSystemTimeAsFileTime() {
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (gFrozen) return *gFrozen;
  }
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return FromSystem(now);
}

void SetSystemTimeForTesting(std::optional<FileTime> now) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gFrozen = now;
}

bool FileTimeToSystemTime(FileTime ft, SystemTime* out) {
  if (out == nullptr || ft.ticks > kMaxFileTime) return Fail(err::kInvalidParameter);
  const FILETIME in = ToSystem(ft);
  SYSTEMTIME st{};
  if (!::FileTimeToSystemTime(&in, &st)) return win::FailWithSystemError(err::kInvalidParameter);
  *out = FromSystem(st);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime* out) {
  if (out == nullptr) return Fail(err::kInvalidParameter);
  const SYSTEMTIME in = ToSystem(st);
  FILETIME ft{};
  if (!::SystemTimeToFileTime(&in, &ft)) return win::FailWithSystemError(err::kInvalidParameter);
  *out = FromSystem(ft);
  return true;
}

bool FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
  if (local == nullptr || utc.ticks > kMaxFileTime) return Fail(err::kInvalidParameter);
  // FileTimeToLocalFileTime would apply today's bias to every date; the time
  // zone conversion applies the bias in force at that date. It works in
  // milliseconds, so the shift is taken from the whole milliseconds and the
  // ticks below them kept.
  const FILETIME in = ToSystem(utc);
  SYSTEMTIME utcParts{};
  SYSTEMTIME localParts{};
  FILETIME utcMs{};
  FILETIME localMs{};
  if (!::FileTimeToSystemTime(&in, &utcParts) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
      !::SystemTimeToFileTime(&utcParts, &utcMs) ||
      !::SystemTimeToFileTime(&localParts, &localMs)) {
    return win::FailWithSystemError(err::kInvalidParameter);
  }
  const int64_t shift = static_cast<int64_t>(FromSystem(localMs).ticks) -
                        static_cast<int64_t>(FromSystem(utcMs).ticks);
  const int64_t result = static_cast<int64_t>(utc.ticks) + shift;
  if (result < 0) return Fail(err::kInvalidParameter);
  local->ticks = static_cast<uint64_t>(result);
  return true;
}

}  // namespace fw::plat
