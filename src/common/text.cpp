#include "common/text.h"

#include <algorithm>
#include <limits>

namespace qb {
namespace {

constexpr qint64 KIB = 1024;
constexpr qint64 MIB = KIB * 1024;
constexpr qint64 GIB = MIB * 1024;

// bytes / unit rounded to `decimals` (0 or 1) places, halfway cases to the even digit, as text.
// Done on the integers: a binary double of the quotient would round some halfway values the wrong way.
QString divide_rounded(qint64 bytes, qint64 unit, int decimals) {
    const qint64 scale = decimals == 0 ? 1 : 10;
    const qint64 whole = bytes / unit;
    const qint64 rest = (bytes % unit) * scale; // below unit * 10, no overflow
    qint64 scaled = whole * scale + rest / unit;
    const qint64 remainder = rest % unit;
    if (remainder * 2 > unit || (remainder * 2 == unit && scaled % 2 != 0)) {
        ++scaled;
    }
    if (decimals == 0) {
        return QString::number(scaled);
    }
    return QStringLiteral("%1.%2").arg(scaled / 10).arg(scaled % 10);
}

} // namespace

QString count_text(qint64 n) {
    // Built by hand rather than through QLocale: the separator must not follow the user's locale.
    const bool negative = n < 0;
    // The magnitude as unsigned, so that the most negative value has one too.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n);
    QString digits = QString::number(magnitude);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, u',');
    }
    return negative ? u'-' + digits : digits;
}

std::optional<qint64> parse_whole_number(QStringView text) {
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    constexpr quint64 LIMIT = static_cast<quint64>(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const auto digit = static_cast<quint64>(c.unicode() - u'0');
        magnitude = magnitude > (LIMIT + 1 - digit) / 10 ? LIMIT + 1 : magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude > LIMIT ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    }
    return magnitude > LIMIT ? std::numeric_limits<qint64>::max() : static_cast<qint64>(magnitude);
}

QString left_code_points(const QString& text, qsizetype n) {
    qsizetype units = 0;
    for (qsizetype count = 0; units < text.size() && count < n; ++count) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                  text.at(units + 1).isLowSurrogate())
                     ? 2
                     : 1;
    }
    return text.left(units);
}

QString format_gb(std::optional<qint64> bytes) {
    const qint64 count = std::max<qint64>(bytes.value_or(0), 0);
    if (count < KIB) {
        return QString::number(count) + QStringLiteral(" B");
    }
    if (count < MIB) {
        return divide_rounded(count, KIB, 1) + QStringLiteral(" KB");
    }
    if (count < GIB) {
        // The unit and the number of decimals are chosen on the exact quotient, before rounding.
        return divide_rounded(count, MIB, count >= 10 * MIB ? 0 : 1) + QStringLiteral(" MB");
    }
    return divide_rounded(count, GIB, 1) + QStringLiteral(" GB");
}

} // namespace qb
