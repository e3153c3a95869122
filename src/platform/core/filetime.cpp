/*
 * Reads the clock and converts ticks to and from calendar fields and local time. Calendar
 * conversions pass through a day count relative to 1970, with plain division for the time of day.
 * The one variable kept between calls is the frozen test time, guarded by a mutex. A failing
 * conversion sets the thread's last error and leaves the output untouched.
 */
#include "platform/core/filetime.h"

#include <ctime>
#include <mutex>

#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

std::mutex gClockMutex;
std::optional<FileTime> gFrozen;

constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Inverse of DaysFromCivil. Years are counted from 1 March, so the leap day comes last, in eras of
// 400 years or 146097 days. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306,
// which is 1 January 1970.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Rounds down for negative counts too, which keeps doe within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2 ? 1 : 0);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

FileTime GetSystemTimeAsFileTime() {
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (gFrozen) return *gFrozen;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTime{static_cast<uint64_t>(ts.tv_sec + kEpochDeltaSeconds) * kTicksPerSecond +
                  static_cast<uint64_t>(ts.tv_nsec / 100)};
}

void SetSystemTimeForTesting(std::optional<FileTime> now) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gFrozen = now;
}

bool FileTimeToSystemTime(FileTime ft, SystemTime* out) {
  if (out == nullptr || ft.ticks > kMaxFileTime) return Fail(err::kInvalidParameter);
  const uint64_t totalSeconds = ft.ticks / kTicksPerSecond;
  // The 1601 term is -134774, so tick 0 lands on that day.
  const int64_t days = static_cast<int64_t>(totalSeconds / 86400) +
                       DaysFromCivil(1601, 1, 1);  // days relative to 1970
  const uint64_t secOfDay = totalSeconds % 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint16_t>(m);
  out->day = static_cast<uint16_t>(d);
  out->hour = static_cast<uint16_t>(secOfDay / 3600);
  out->minute = static_cast<uint16_t>(secOfDay / 60 % 60);
  out->second = static_cast<uint16_t>(secOfDay % 60);
  // A millisecond is 10000 ticks; the remainder is dropped, so a round trip can lose up to 9999
  // ticks.
  out->milliseconds = static_cast<uint16_t>(ft.ticks % kTicksPerSecond / 10000);
  // 1970-01-01 was a Thursday.
  int64_t dow = (days % 7 + 7 + 4) % 7;
  // Adding 7 keeps the remainder positive before 1970: day -1 gives 3, a Wednesday.
  out->dayOfWeek = static_cast<uint16_t>(dow);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime* out) {
  // The month must be checked before DaysInMonth, which uses it as an array index.
  if (out == nullptr || st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12 ||
      st.day < 1 || st.day > DaysInMonth(st.year, st.month) || st.hour > 23 || st.minute > 59 ||
      st.second > 59 || st.milliseconds > 999) {
    return Fail(err::kInvalidParameter);
  }
  const int64_t days = DaysFromCivil(st.year, st.month, st.day) - DaysFromCivil(1601, 1, 1);
  const uint64_t seconds =
      static_cast<uint64_t>(days) * 86400 + st.hour * 3600ULL + st.minute * 60ULL + st.second;
  out->ticks = seconds * kTicksPerSecond + st.milliseconds * 10000ULL;
  return true;
}

bool FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
  if (local == nullptr || utc.ticks > kMaxFileTime) return Fail(err::kInvalidParameter);
  // localtime_r need not read TZ itself, so a changed zone is picked up here.
  tzset();
  time_t t = static_cast<time_t>(FileTimeToUnixSeconds(utc));
  tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return Fail(err::kInvalidParameter);
  const int64_t shift =
      static_cast<int64_t>(parts.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  // Shifting the original ticks keeps the fraction of a second that the conversion to time_t
  // dropped.
  const int64_t result = static_cast<int64_t>(utc.ticks) + shift;
  // West of UTC, the first hours of 1601 would go below zero.
  if (result < 0) return Fail(err::kInvalidParameter);
  local->ticks = static_cast<uint64_t>(result);
  return true;
}

}  // namespace fw::plat
