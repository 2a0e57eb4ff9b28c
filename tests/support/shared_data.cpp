#include "support/shared_data.h"

#include <QDir>
#include <QFileInfo>

namespace qb::test {

QString realdata_dir() {
    const QString shared = qEnvironmentVariable("QB_TEST_SHARED_DIR");
    const QString dir = shared.isEmpty() ? QString() : QDir::cleanPath(shared + QStringLiteral("/realdata"));
    return !dir.isEmpty() && QFileInfo(dir).isDir() ? dir : QString();
}

QString realdata_file(const QString& relative) {
    const QString dir = realdata_dir();
    if (dir.isEmpty()) {
        return {};
    }
    const QString path = dir + QLatin1Char('/') + relative;
    return QFileInfo::exists(path) ? path : QString();
}

QString source_dir() { return qEnvironmentVariable("QB_SOURCE_DIR"); }

QString binary_dir() { return qEnvironmentVariable("QB_BINARY_DIR"); }

} // namespace qb::test
