#include "common/assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qb {

QString resource_path(const QString& relative) {
    QStringList roots;
    if (QCoreApplication::instance() != nullptr) {
        const QString app_dir = QCoreApplication::applicationDirPath();
        roots << app_dir << app_dir + QStringLiteral("/../share/quillbrook");
    }
    roots << QStringLiteral(QB_SOURCE_ROOT);
    for (const QString& root : roots) {
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return QDir::cleanPath(roots.first() + QLatin1Char('/') + relative);
}

} // namespace qb
