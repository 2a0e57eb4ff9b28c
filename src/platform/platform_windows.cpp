// Windows backend: the Qt side of the platform services; the Win32 calls live in platform_win32.cpp.
#include "platform/platform.h"
#include "platform/platform_win32.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace qb::platform {

bool is_windows() {
    return true;
}

std::optional<QString> appdata_dir() {
    return env_dir("APPDATA");
}

std::optional<QString> local_appdata_dir() {
    return env_dir("LOCALAPPDATA");
}

int windows_drive_type(const QString& path) {
    const QString expanded = expand_user(path);
    if (expanded.startsWith(QLatin1Char('\\')) || expanded.startsWith(QLatin1String("//"))) {
        return 4;
    }
    // Taken from the text as given, never made absolute first: a relative or rootless path would
    // otherwise borrow the current drive, pass, and be stored relative.
    const std::optional<QString> root = drive_root(expanded);
    if (!root) {
        return 0;
    }
    return win32::drive_type(root->toStdWString());
}

void tie_child_to_program(QProcess& /*process*/, ChildGroup /*group*/) {}

qint64 current_pid() {
    return win32::current_pid();
}

bool process_running(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
    const win32::TasklistResult result = win32::run_tasklist(pid, 5000);
    if (!result.started || result.exit_code != 0) {
        // Cannot tell: keep whatever belongs to that process.
        return true;
    }
    const QString output =
        QString::fromLocal8Bit(result.output.data(), static_cast<qsizetype>(result.output.size())).toLower();
    return output.contains(QString::number(pid)) && !output.contains(QLatin1String("no tasks are running"));
}

std::optional<QString> read_secret_from_terminal(const QString& prompt) {
    std::wstring line;
    if (!win32::read_console_secret(prompt.toStdWString(), MAX_SECRET_CHARS, line)) {
        return std::nullopt;
    }
    QString secret = QString::fromStdWString(line);
    std::fill(line.begin(), line.end(), L'\0');
    return secret;
}

} // namespace qb::platform
