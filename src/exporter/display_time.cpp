/*
 * Builds the exporters' time texts by hand, digit by digit. put_digits writes one number,
 * put_date_time lays out "year-month-day hour:minute:second" around a separator, and offset_text
 * turns an offset in seconds into a sign, hours and minutes. The public formatters combine these
 * pieces. Each overload without an offset reads it from the QDateTime. ZoneAbbreviations answers
 * each year and offset pair once and then serves it from its hash.
 */
#include "exporter/display_time.h"

namespace qb {

namespace {

// Indexed with dayOfWeek() - 1, because QDate numbers Monday as 1 through Sunday as 7. MONTHS is
// likewise indexed with month() - 1.
const char* const WEEKDAYS[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

// Digits are collected lowest first into buffer, then copied out in reverse after the sign and the
// leading zeros. The width counts digits only, so (-5, 2) gives "-05" and (7, 2) gives "07". A
// width of 1 never pads.
void put_digits(QString& out, int value, int width) {
    char buffer[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
    do {
        buffer[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    if (value < 0) {
        out += u'-';
    }
    for (int i = n; i < width; ++i) {
        out += u'0';
    }
    while (n > 0) {
        out += QLatin1Char(buffer[--n]);
    }
}

// The hour is passed apart from time so that the 12-hour form can supply 1 to 12, while minutes
// and seconds still come from time.
void put_date_time(QString& out, const QDate& date, int hour, const QTime& time, char16_t separator = u' ') {
    put_digits(out, date.year(), 4);
    out += u'-';
    put_digits(out, date.month(), 2);
    out += u'-';
    put_digits(out, date.day(), 2);
    out += separator;
    put_digits(out, hour, 2);
    out += u':';
    put_digits(out, time.minute(), 2);
    out += u':';
    put_digits(out, time.second(), 2);
}

// "-0500"
QString offset_text(int offset_seconds, bool colon) {
    QString out;
    out += offset_seconds < 0 ? u'-' : u'+';
    // The offset's magnitude is taken before dividing, so hours and minutes are both non-negative.
    // Any seconds under a minute are dropped. For example, -18000 gives 300 minutes, then "05" and
    // "00", so the result is "-0500", or "-05:00" with colon.
    const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    put_digits(out, minutes / 60, 2);
    if (colon) {
        out += u':';
    }
    put_digits(out, minutes % 60, 2);
    return out;
}

} // namespace

QString ZoneAbbreviations::of(const QDateTime& local) {
    return of(local, local.offsetFromUtc());
}

QString ZoneAbbreviations::of(const QDateTime& local, int utc_offset_seconds) {
    // The key is year * 100000 plus the offset. For 2024 at -18000 it is 202382000. Keys of
    // different years stay apart while all offsets lie within a span narrower than 100000 seconds.
    const qint64 key = static_cast<qint64>(local.date().year()) * 100000 + utc_offset_seconds;
    const auto found = cache_.constFind(key);
    if (found != cache_.constEnd()) {
        return *found;
    }
    const QString abbreviation = local.timeZoneAbbreviation();
    cache_.insert(key, abbreviation);
    return abbreviation;
}

QString format_time_with_offset(const QDateTime& local) {
    return format_time_with_offset(local, local.offsetFromUtc());
}

QString format_time_with_offset(const QDateTime& local, int utc_offset_seconds) {
    QString out;
    // 25 is the length of "2024-03-05 16:07:12 -0500", and also of the ISO form below.
    out.reserve(25);
    const QTime time = local.time();
    put_date_time(out, local.date(), time.hour(), time);
    out += u' ';
    out += offset_text(utc_offset_seconds, false);
    return out;
}

QString format_time_iso(const QDateTime& local, int utc_offset_seconds) {
    QString out;
    out.reserve(25);
    const QTime time = local.time();
    put_date_time(out, local.date(), time.hour(), time, u'T');
    out += offset_text(utc_offset_seconds, true);
    return out;
}

QString format_time_12h_zone(const QDateTime& local, ZoneAbbreviations& zones) {
    return format_time_12h_zone(local, local.offsetFromUtc(), zones);
}

QString format_time_12h_zone(const QDateTime& local, int utc_offset_seconds, ZoneAbbreviations& zones) {
    QString out;
    out.reserve(32);
    const QTime time = local.time();
    // Hour 0 becomes 12 (12 AM), 12 stays 12 (PM) and 13 becomes 1. AM or PM is chosen from the
    // 24-hour value.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    put_date_time(out, local.date(), hour12, time);
    out += time.hour() < 12 ? QLatin1String(" AM") : QLatin1String(" PM");
    out += u' ';
    out += zones.of(local, utc_offset_seconds);
    return out;
}

QString format_day_label(const QDate& date) {
    QString out = QLatin1String(WEEKDAYS[date.dayOfWeek() - 1]);
    out += QLatin1String(", ");
    out += QLatin1String(MONTHS[date.month() - 1]);
    out += u' ';
    put_digits(out, date.day(), 1);
    out += QLatin1String(", ");
    put_digits(out, date.year(), 4);
    return out;
}

QString format_compact_time(const QDateTime& local, const std::optional<QDate>& day) {
    QString out;
    const QDate date = local.date();
    // A date prefix appears unless the message falls on day. The year is added unless day shares
    // it. For example, day 2024-03-05 and a time of 2024-03-06 09:05 give "Mar 6, 9:05 AM".
    if (!day || *day != date) {
        out += QLatin1String(MONTHS[date.month() - 1]).left(3);
        out += u' ';
        put_digits(out, date.day(), 1);
        if (!day || day->year() != date.year()) {
            out += QLatin1String(", ");
            put_digits(out, date.year(), 4);
        }
        out += QLatin1String(", ");
    }
    const QTime time = local.time();
    // The hour is not padded; the minutes always have two digits.
    put_digits(out, time.hour() % 12 == 0 ? 12 : time.hour() % 12, 1);
    out += u':';
    put_digits(out, time.minute(), 2);
    out += time.hour() < 12 ? QLatin1String(" AM") : QLatin1String(" PM");
    return out;
}

QString local_timezone_display() {
    const QDateTime now = QDateTime::currentDateTime();
    // A blank abbreviation from the system falls back to "Local time"; the offset is always shown
    // in colon form.
    QString name = now.timeZoneAbbreviation().trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("Local time");
    }
    return name + QStringLiteral(" (UTC") + offset_text(now.offsetFromUtc(), true) + u')';
}

} // namespace qb
