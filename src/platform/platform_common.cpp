/*
 * Platform calls that Qt alone serves for every backend. path_case leans on the backend's
 * is_windows, and volume_free_bytes turns QStorageInfo's answer into an unsigned count or an
 * error.
 */
#include "common/error.h"
#include "platform/platform.h"

#include <QDir>
#include <QStorageInfo>

namespace qb::platform {

QString home_dir() {
    return QDir::homePath();
}

QString expand_user(const QString& path) {
    if (path == QLatin1String("~")) {
        return home_dir();
    }
    // "~/Backups" becomes home + "/Backups". A form like "~name" is returned unchanged.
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
    // Native separators are turned into forward slashes, so later path code sees one style.
    return QDir::fromNativeSeparators(value);
}

std::optional<QString> drive_root(const QString& path) {
    if (path.size() < 3 || path.at(1) != u':' || (path.at(2) != u'/' && path.at(2) != u'\\')) {
        return std::nullopt;
    }
    // The letter is upper-cased, so "c:/x" gives "C:\". A non-letter such as "1:/x" yields
    // nothing.
    const char16_t letter = path.at(0).toUpper().unicode();
    if (letter < u'A' || letter > u'Z') {
        return std::nullopt;
    }
    return QString(QChar(letter)) + QStringLiteral(":\\");
}

Qt::CaseSensitivity path_case() {
    return is_windows() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

std::uint64_t volume_free_bytes(const QString& existing_path) {
    QStorageInfo info(existing_path);
    // An unusable volume throws rather than reporting 0 free bytes, which would read as a full
    // disk.
    if (!info.isValid() || !info.isReady()) {
        throw Error(QStringLiteral("Could not read the free space of the drive holding %1.")
                        .arg(QDir::toNativeSeparators(existing_path)));
    }
    const qint64 free = info.bytesAvailable();
    // A negative count becomes 0 so that the unsigned result cannot wrap to a huge value.
    return free > 0 ? static_cast<std::uint64_t>(free) : 0;
}

} // namespace qb::platform
