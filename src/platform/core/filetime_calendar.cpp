// The calendar arithmetic of file times, the same on every platform.
#include "platform/core/filetime.h"

namespace fw::plat {

// January and February count as months 10 and 11 of the previous year. For 1970-01-01 that is year
// 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

FileTime FileTimeFromUnixSeconds(int64_t seconds) {
  return FileTime{static_cast<uint64_t>(seconds + kEpochDeltaSeconds) * kTicksPerSecond};
}

int64_t FileTimeToUnixSeconds(FileTime ft) {
  // Times before 1970 come out negative.
  return static_cast<int64_t>(ft.ticks / kTicksPerSecond) - kEpochDeltaSeconds;
}

}  // namespace fw::plat
