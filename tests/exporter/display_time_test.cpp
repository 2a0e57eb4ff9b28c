/*
 * Tests the display_time formatters under zones fixed by ScopedTimeZone: offset and twelve-hour
 * forms of message times, the local zone name with its UTC offset, and day labels.
 */
#include "exporter/display_time.h"
#include "support/scoped_tz.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace qb {
namespace {

// A wall-clock time in whatever zone is current, which each test sets first.
QDateTime local(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

TEST(DisplayTime, MessageTimesInTheLocalZone) {
    test::ScopedTimeZone tz("America/New_York");
    ZoneAbbreviations zones;
    // Midnight shows as 12 AM and noon as 12 PM; adding an hour to the first 01:30 on the
    // fall-back day gives the second 01:30, now EST at -0500.
    const struct {
        QDateTime time;
        const char* with_offset;
        const char* twelve_hour;
    } cases[] = {
        {local(2024, 3, 5, 16, 7, 12), "2024-03-05 16:07:12 -0500", "2024-03-05 04:07:12 PM EST"},
        {local(2024, 7, 4, 0, 0, 5), "2024-07-04 00:00:05 -0400", "2024-07-04 12:00:05 AM EDT"},
        {local(2024, 7, 4, 12, 30, 0), "2024-07-04 12:30:00 -0400", "2024-07-04 12:30:00 PM EDT"},
        {local(2024, 11, 3, 1, 30, 0).addSecs(3600), "2024-11-03 01:30:00 -0500",
         "2024-11-03 01:30:00 AM EST"},
        {local(2009, 12, 31, 23, 59, 59), "2009-12-31 23:59:59 -0500", "2009-12-31 11:59:59 PM EST"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_time_with_offset(c.time), QString::fromLatin1(c.with_offset));
        EXPECT_EQ(format_time_12h_zone(c.time, zones), QString::fromLatin1(c.twelve_hour));
    }
}

TEST(DisplayTime, OffsetsWithMinutesAndDayLabels) {
    test::ScopedTimeZone tz("Asia/Kolkata");
    EXPECT_EQ(format_time_with_offset(local(2024, 1, 2, 3, 4, 5)),
              QStringLiteral("2024-01-02 03:04:05 +0530"));
    EXPECT_EQ(local_timezone_display(), QStringLiteral("IST (UTC+05:30)"));
    EXPECT_EQ(format_day_label(QDate(2024, 3, 5)), QStringLiteral("Tuesday, March 5, 2024"));
    EXPECT_EQ(format_day_label(QDate(2023, 10, 29)), QStringLiteral("Sunday, October 29, 2023"));
    EXPECT_EQ(format_day_label(QDate(2024, 2, 10)), QStringLiteral("Saturday, February 10, 2024"));
}

TEST(DisplayTime, CurrentZoneDisplay) {
    test::ScopedTimeZone tz("America/New_York");
    // Whether the zone is in daylight time depends on today's date, so the expected name is chosen
    // the same way.
    const bool summer = QDateTime::currentDateTime().isDaylightTime();
    EXPECT_EQ(local_timezone_display(),
              summer ? QStringLiteral("EDT (UTC-04:00)") : QStringLiteral("EST (UTC-05:00)"));
    // A second scoped zone switches to UTC while the first is still in effect.
    test::ScopedTimeZone utc("UTC");
    EXPECT_EQ(local_timezone_display(), QStringLiteral("UTC (UTC+00:00)"));
}

} // namespace
} // namespace qb
