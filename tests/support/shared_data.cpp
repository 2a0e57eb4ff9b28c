#include "support/shared_data.h"

#include <QDir>
#include <QFileInfo>

namespace qb::test {
namespace {

// The build's own folders unless the environment names others. (CTest's ENVIRONMENT property does not
// survive test discovery as a list, so the build also passes them in directly.)
QString setting(const char* name, const char* built_in) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(built_in) : value;
}

} // namespace

QString realdata_dir() {
    const QString shared = setting("QB_TEST_SHARED_DIR", QB_DEFAULT_SHARED_DIR);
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

QString source_dir() {
    return setting("QB_SOURCE_DIR", QB_DEFAULT_SOURCE_DIR);
}

QString binary_dir() {
    return setting("QB_BINARY_DIR", QB_DEFAULT_BINARY_DIR);
}

} // namespace qb::test
