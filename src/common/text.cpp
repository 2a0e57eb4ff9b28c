#include "common/text.h"

#include <limits>

namespace qb {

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

} // namespace qb
