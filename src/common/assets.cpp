/*
 * Locates shipped data files. resource_roots lists the folders to search, find_resource picks the
 * first root that holds the file, and resource_path combines the two.
 */
#include "common/assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qb {

QStringList resource_roots() {
    QStringList roots;
    // Without a QCoreApplication the program's folder is unknown, so only the source-tree root
    // remains, when the build adds one.
    if (QCoreApplication::instance() != nullptr) {
        const QString app_dir = QCoreApplication::applicationDirPath();
        roots << app_dir << QDir::cleanPath(app_dir + QStringLiteral("/../share/quillbrook"));
    }
#ifdef QB_SOURCE_ROOT
    roots << QStringLiteral(QB_SOURCE_ROOT);
#endif
    return roots;
}

QString find_resource(const QStringList& roots, const QString& relative) {
    if (roots.isEmpty()) {
        return {};
    }
    for (const QString& root : roots) {
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    // When nothing is found, this is the path under the first root, although that file does not
    // exist.
    return QDir::cleanPath(roots.first() + QLatin1Char('/') + relative);
}

QString resource_path(const QString& relative) {
    return find_resource(resource_roots(), relative);
}

} // namespace qb
