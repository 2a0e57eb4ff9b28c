// Windows backend: the Qt side of the platform services; the Win32 calls live in platform_win32.cpp.
#include "platform/platform.h"
#include "platform/platform_win32.h"

#include <QDir>
#include <QFileInfo>

namespace qb::platform {

bool is_windows() { return true; }

std::optional<QString> appdata_dir() { return env_dir("APPDATA"); }

std::optional<QString> local_appdata_dir() { return env_dir("LOCALAPPDATA"); }

int windows_drive_type(const QString& path) {
    const QString expanded = expand_user(path);
    if (expanded.startsWith(QLatin1Char('\\'))) {
        return 4;
    }
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(expanded).absoluteFilePath()));
    if (native.size() < 2 || native.at(1) != QLatin1Char(':') || !native.at(0).isLetter()) {
        return 0;
    }
    const QString root = native.left(2) + QLatin1Char('\\');
    return win32::drive_type(root.toStdWString());
}

qint64 current_pid() { return win32::current_pid(); }

bool process_running(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
    const win32::TasklistResult result = win32::run_tasklist(pid, 5000);
    if (!result.started || result.exit_code != 0) {
        // Cannot tell: keep whatever belongs to that process.
        return true;
    }
    const QString output = QString::fromLocal8Bit(result.output.data(), static_cast<qsizetype>(result.output.size()))
                               .toLower();
    return output.contains(QString::number(pid)) &&
           !output.contains(QLatin1String("no tasks are running"));
}

} // namespace qb::platform
