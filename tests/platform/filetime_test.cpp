// FILETIME and SYSTEMTIME conversions and local time by TZ.
#include "platform/core/filetime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::FileTime;
using plat::SystemTime;

// Checks conversion between calendar fields and 100-nanosecond ticks counted from 1 January 1601,
// in UTC and in the zone that TZ names. St builds the calendar input, and the results are compared
// with known tick counts or turned back into fields. The TZ and clock overrides last for one block
// each, so a test can move from one setting to the next.
SystemTime St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SystemTime st;
  st.year = static_cast<uint16_t>(y);
  st.month = static_cast<uint16_t>(mo);
  st.day = static_cast<uint16_t>(d);
  st.hour = static_cast<uint16_t>(h);
  st.minute = static_cast<uint16_t>(mi);
  st.second = static_cast<uint16_t>(s);
  return st;
}

TEST(FileTimeTest, RoundTripsCalendarFields) {
  FileTime ft;
  ASSERT_TRUE(plat::SystemTimeToFileTime(St(1601, 1, 1), &ft));
  EXPECT_EQ(ft.ticks, 0u);
  ASSERT_TRUE(plat::SystemTimeToFileTime(St(1970, 1, 1), &ft));
  // 1970 begins 134774 days after tick 0, which is 11644473600 seconds of 10000000 ticks.
  EXPECT_EQ(ft.ticks, 116444736000000000ULL);
  ASSERT_TRUE(plat::SystemTimeToFileTime(St(2024, 2, 29, 23, 59, 59), &ft));
  SystemTime back;
  ASSERT_TRUE(plat::FileTimeToSystemTime(ft, &back));
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.second, 59);
  EXPECT_EQ(back.dayOfWeek, 4);  // a Thursday
}

// Each date breaks one limit; 31 December 1600 is a real day, but the one before tick 0.
TEST(FileTimeTest, RefusesDatesThatDoNotExist) {
  FileTime ft;
  for (const SystemTime& st : {
#ifndef _WIN32
           // Wine 8 takes 29 February of a common year; the real system does not.
           St(2023, 2, 29),
#endif
           St(2024, 13, 1), St(2024, 4, 31), St(2024, 1, 1, 24), St(2024, 1, 1, 0, 60),
           St(1600, 12, 31), St(2024, 0, 1)}) {
    EXPECT_FALSE(plat::SystemTimeToFileTime(st, &ft))
        << st.year << "-" << st.month << "-" << st.day;
  }
}

TEST(FileTimeTest, LocalTimeFollowsTz) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's time zone is the machine's setting, not TZ";
#endif
  FileTime utc, local;
  SystemTime st;
  ASSERT_TRUE(plat::SystemTimeToFileTime(St(2024, 6, 30, 16), &utc));
  {
    // POSIX offsets are positive to the west, so TPE-8 is UTC+8 and 16:00 becomes midnight of the
    // next day.
    test::ScopedEnv tz("TZ", "TPE-8");
    ASSERT_TRUE(plat::FileTimeToLocalFileTime(utc, &local));
    ASSERT_TRUE(plat::FileTimeToSystemTime(local, &st));
    EXPECT_EQ(st.month, 7);
    EXPECT_EQ(st.day, 1);
    EXPECT_EQ(st.hour, 0);
  }
  {
    // Daylight saving time counts for the date converted.
    test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // June is in CEST, UTC+2, so 16:00 gives 18; January below is in CET, UTC+1, and gives 17.
    ASSERT_TRUE(plat::FileTimeToLocalFileTime(utc, &local));
    ASSERT_TRUE(plat::FileTimeToSystemTime(local, &st));
    EXPECT_EQ(st.hour, 18);
    ASSERT_TRUE(plat::SystemTimeToFileTime(St(2024, 1, 15, 16), &utc));
    ASSERT_TRUE(plat::FileTimeToLocalFileTime(utc, &local));
    ASSERT_TRUE(plat::FileTimeToSystemTime(local, &st));
    EXPECT_EQ(st.hour, 17);
  }
}

TEST(FileTimeTest, FrozenClock) {
  {
    test::ScopedSystemTime frozen(FileTime{42});
    EXPECT_EQ(plat::GetSystemTimeAsFileTime().ticks, 42u);
  }
  // With the override gone the real clock answers; the bound lies in December 2012.
  EXPECT_GT(plat::GetSystemTimeAsFileTime().ticks, 130000000000000000ULL);
}

}  // namespace
}  // namespace fw
