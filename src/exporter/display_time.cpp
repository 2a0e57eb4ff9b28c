#include "exporter/display_time.h"

#include <cstring>

namespace qb {

namespace {

const char* const WEEKDAYS[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

// The digits of value, at least width of them, written at out; returns the end. Fixed-width texts are
// built in a small buffer and turned into a string once, which is most of what makes them cheap.
char* write_digits(char* out, int value, int width) {
    char buffer[16];
    int n = 0;
    unsigned v = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        buffer[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    if (value < 0) {
        *out++ = '-';
    }
    for (int i = n; i < width; ++i) {
        *out++ = '0';
    }
    while (n > 0) {
        *out++ = buffer[--n];
    }
    return out;
}

void put_digits(QString& out, int value, int width) {
    char buffer[32];
    out += QLatin1StringView(buffer, write_digits(buffer, value, width) - buffer);
}

// "2024-03-05 16:07:12" (at most 29 characters, for a year of ten digits and a sign).
char* write_date_time(char* out, const QDate& date, int hour, const QTime& time, char separator = ' ') {
    int year = 0;
    int month = 0;
    int day = 0;
    date.getDate(&year, &month, &day); // one calendar computation instead of three
    out = write_digits(out, year, 4);
    *out++ = '-';
    out = write_digits(out, month, 2);
    *out++ = '-';
    out = write_digits(out, day, 2);
    *out++ = separator;
    out = write_digits(out, hour, 2);
    *out++ = ':';
    out = write_digits(out, time.minute(), 2);
    *out++ = ':';
    return write_digits(out, time.second(), 2);
}

// "-0500", or "-05:00" with the colon (at most 10 characters).
char* write_offset(char* out, int offset_seconds, bool colon) {
    *out++ = offset_seconds < 0 ? '-' : '+';
    const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    out = write_digits(out, minutes / 60, 2);
    if (colon) {
        *out++ = ':';
    }
    return write_digits(out, minutes % 60, 2);
}

QString offset_text(int offset_seconds, bool colon) {
    char buffer[16];
    const char* end = write_offset(buffer, offset_seconds, colon);
    return QString::fromLatin1(buffer, end - buffer);
}

} // namespace

QString ZoneAbbreviations::of(const QDateTime& local) {
    return of(local, local.offsetFromUtc());
}

QString ZoneAbbreviations::of(const QDateTime& local, int utc_offset_seconds) {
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
    char buffer[48];
    const QTime time = local.time();
    char* end = write_date_time(buffer, local.date(), time.hour(), time);
    *end++ = ' ';
    end = write_offset(end, utc_offset_seconds, false);
    return QString::fromLatin1(buffer, end - buffer);
}

QString format_time_iso(const QDateTime& local, int utc_offset_seconds) {
    char buffer[48];
    const QTime time = local.time();
    char* end = write_date_time(buffer, local.date(), time.hour(), time, 'T');
    end = write_offset(end, utc_offset_seconds, true);
    return QString::fromLatin1(buffer, end - buffer);
}

QString format_time_12h_zone(const QDateTime& local, ZoneAbbreviations& zones) {
    return format_time_12h_zone(local, local.offsetFromUtc(), zones);
}

QString format_time_12h_zone(const QDateTime& local, int utc_offset_seconds, ZoneAbbreviations& zones) {
    char buffer[48];
    const QTime time = local.time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    char* end = write_date_time(buffer, local.date(), hour12, time);
    std::memcpy(end, time.hour() < 12 ? " AM " : " PM ", 4);
    end += 4;
    const QString zone = zones.of(local, utc_offset_seconds);
    QString out;
    out.reserve((end - buffer) + zone.size());
    out += QLatin1StringView(buffer, end - buffer);
    out += zone;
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
    put_digits(out, time.hour() % 12 == 0 ? 12 : time.hour() % 12, 1);
    out += u':';
    put_digits(out, time.minute(), 2);
    out += time.hour() < 12 ? QLatin1String(" AM") : QLatin1String(" PM");
    return out;
}

QString local_timezone_display() {
    const QDateTime now = QDateTime::currentDateTime();
    QString name = now.timeZoneAbbreviation().trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("Local time");
    }
    return name + QStringLiteral(" (UTC") + offset_text(now.offsetFromUtc(), true) + u')';
}

} // namespace qb
