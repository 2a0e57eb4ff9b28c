#include "platform/platform.h"

#include "common/error.h"

#include <QDir>
#include <QStorageInfo>

namespace qb::platform {

QString home_dir() { return QDir::homePath(); }

QString expand_user(const QString& path) {
    if (path == QLatin1String("~")) {
        return home_dir();
    }
    if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\"))) {
        return home_dir() + path.mid(1);
    }
    return path;
}

std::optional<QString> env_dir(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return QDir::fromNativeSeparators(value);
}

Qt::CaseSensitivity path_case() { return is_windows() ? Qt::CaseInsensitive : Qt::CaseSensitive; }

std::uint64_t volume_free_bytes(const QString& existing_path) {
    QStorageInfo info(existing_path);
    if (!info.isValid() || !info.isReady()) {
        throw Error(QStringLiteral("Could not read the free space of the drive holding %1.")
                        .arg(QDir::toNativeSeparators(existing_path)));
    }
    const qint64 free = info.bytesAvailable();
    return free > 0 ? static_cast<std::uint64_t>(free) : 0;
}

} // namespace qb::platform
