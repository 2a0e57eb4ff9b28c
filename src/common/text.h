#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace qb {

// A count as people read it, with "," between groups of three digits: "1,234", "-5,000".
QString count_text(qint64 n);

// A whole number written in decimal: an optional "+" or "-" and ASCII digits, with white space around
// it allowed; absent for anything else. A number beyond the 64-bit range is held at the nearest end of
// it, so it stays a whole number that fails every range check without overflowing on the way.
std::optional<qint64> parse_whole_number(QStringView text);

// The first n characters (code points) of a text; a character outside the basic plane is never cut in
// half.
QString left_code_points(const QString& text, qsizetype n);

// A byte count as shown to users: "512 B", "1.5 KB", "5.0 MB", "15 MB", "50.0 GB". Absent or negative
// counts show as 0 B.
QString format_gb(std::optional<qint64> bytes);

} // namespace qb
