// System time in the platform's two forms: FILETIME (100-nanosecond ticks
// since 1601-01-01 00:00 UTC) and SYSTEMTIME (calendar fields), with the
// conversion to local time by the process's time zone (TZ).
#pragma once

#include <cstdint>
#include <optional>

namespace fw::plat {

struct FileTime {
  uint64_t ticks = 0;  // 100-ns intervals since 1601-01-01 00:00:00

  friend bool operator==(const FileTime&, const FileTime&) = default;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

inline constexpr uint64_t kTicksPerSecond = 10000000ULL;
// Seconds between 1601-01-01 and the POSIX epoch 1970-01-01.
inline constexpr int64_t kEpochDeltaSeconds = 11644473600LL;

// GetSystemTimeAsFileTime is the current UTC time (or the time a test froze).
FileTime GetSystemTimeAsFileTime();
// SetSystemTimeForTesting freezes the clock; nullopt lets it run again.
void SetSystemTimeForTesting(std::optional<FileTime> now);

// FileTimeToSystemTime splits a time into calendar fields; times at or above
// 0x8000000000000000 fail with ERROR_INVALID_PARAMETER.
bool FileTimeToSystemTime(FileTime ft, SystemTime* out);
// SystemTimeToFileTime checks every field (year 1601..30827, a real calendar
// day, hour < 24, minute and second < 60, milliseconds < 1000) and fails with
// ERROR_INVALID_PARAMETER otherwise. The day of the week is ignored.
bool SystemTimeToFileTime(const SystemTime& st, FileTime* out);
// FileTimeToLocalFileTime shifts a UTC time by the local time zone's offset
// at that moment (daylight saving included). Fails when the result leaves the
// representable range.
bool FileTimeToLocalFileTime(FileTime utc, FileTime* local);

// Conversions to and from POSIX seconds (UTC).
FileTime FileTimeFromUnixSeconds(int64_t seconds);
int64_t FileTimeToUnixSeconds(FileTime ft);

// DaysFromCivil counts days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace fw::plat
