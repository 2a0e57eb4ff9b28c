/*
 * Escapes the characters that could change a terminal or the layout of text. The string is copied
 * only once the first such character turns up; input that needs no escape is returned as it is.
 */
#include "common/escape.h"

namespace qb {
namespace {

bool reorders_or_breaks(char16_t c) {
    return c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString escape_control_characters(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (!control && !reorders_or_breaks(c)) {
            // out stays null until an escape is needed, so ordinary characters are appended only
            // from that point on.
            if (!out.isNull()) {
                out.append(text.at(i));
            }
            continue;
        }
        if (out.isNull()) {
            // Starts the copy with every character before the first escaped one.
            out.reserve(text.size() + 8);
            out.append(QStringView(text).left(i));
        }
        out.append(control ? QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'))
                           : QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0')));
    }
    return out.isNull() ? text : out;
}

} // namespace qb
