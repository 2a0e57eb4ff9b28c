#pragma once

// Message times as the exported files print them. Built by hand rather than through the locale: the
// texts are English and fixed whatever the user's language, and exports print one per message, so the
// formatting has to be cheap.

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace qb {

// "2024-03-05 16:07:12 -0500": 24-hour clock and numeric UTC offset (CSV, attachment index). The offset
// may be given when it is known already: a local-time QDateTime asks the system for it every time.
QString format_time_with_offset(const QDateTime& local);
QString format_time_with_offset(const QDateTime& local, int utc_offset_seconds);

// "2024-03-05T16:07:12-05:00": ISO 8601 with the offset from UTC (JSON Lines).
QString format_time_iso(const QDateTime& local, int utc_offset_seconds);

// Asking the system for a zone abbreviation is the slow part of printing a time. Within one calendar
// year of the local zone an offset stands for one abbreviation (standard or summer time), so one
// rendering keeps the answers per year and offset.
class ZoneAbbreviations {
public:
    QString of(const QDateTime& local);
    QString of(const QDateTime& local, int utc_offset_seconds);

private:
    QHash<qint64, QString> cache_;
};

// "2024-03-05 04:07:12 PM EST": 12-hour clock with seconds and the zone's abbreviation at that moment.
QString format_time_12h_zone(const QDateTime& local, ZoneAbbreviations& zones);
QString format_time_12h_zone(const QDateTime& local, int utc_offset_seconds, ZoneAbbreviations& zones);

// A short time for small print beside a message of the given day: "4:07 PM" on that day, "Mar 6, 4:07 PM"
// in its year, "Mar 6, 2025, 4:07 PM" otherwise (and without a day).
QString format_compact_time(const QDateTime& local, const std::optional<QDate>& day);

// "Tuesday, March 5, 2024".
QString format_day_label(const QDate& date);

// The current local time zone: "EST (UTC-05:00)", "Local time" when the system has no name for it.
QString local_timezone_display();

} // namespace qb
