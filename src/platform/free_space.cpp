#include "platform/free_space.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

namespace qb {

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

} // namespace qb
