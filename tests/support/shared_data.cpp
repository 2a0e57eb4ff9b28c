/*
 * Resolves the folders tests read from: each comes from an environment variable when it is set and
 * non-empty, else from a build-time default. The sample folder and sample files resolve to an
 * empty string when they are not on disk, which callers use to skip.
 */
#include "support/shared_data.h"

#include <QDir>
#include <QFileInfo>

namespace qb::test {
namespace {

// The build's own folders, unless the environment names others (to run a test binary elsewhere).
QString env_or(const char* name, const char* fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

QString realdata_dir() {
    const QString shared = env_or("QB_TEST_SHARED_DIR", QB_TEST_SHARED_DIR_DEFAULT);
    // An empty base gives an empty result instead of "/realdata" at the filesystem root.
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
    return env_or("QB_SOURCE_DIR", QB_SOURCE_DIR_DEFAULT);
}

QString binary_dir() {
    return env_or("QB_BINARY_DIR", QB_BINARY_DIR_DEFAULT);
}

} // namespace qb::test
