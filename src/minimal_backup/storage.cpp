#include "minimal_backup/storage.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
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

bool is_minimal_backup(const QString& folder) {
    return QFileInfo(QDir(folder).filePath(MINIMAL_MARKER)).isFile();
}

qint64 free_space_bytes(const QString& path) {
    QString current = QDir::cleanPath(QFileInfo(platform::expand_user(path)).absoluteFilePath());
    // A save root that does not exist yet lands on the volume of its nearest existing parent.
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    const std::uint64_t free = platform::volume_free_bytes(current);
    return free > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(free);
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
