// POSIX backend (Linux, macOS).
#include "platform/platform.h"

#include <QDir>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace qb::platform {
namespace {

QString xdg_data_home() {
    if (auto value = env_dir("XDG_DATA_HOME")) {
        return *value;
    }
    return home_dir() + QStringLiteral("/.local/share");
}

} // namespace

bool is_windows() {
    return false;
}

std::optional<QString> appdata_dir() {
    if (auto value = env_dir("APPDATA")) {
        return value;
    }
    return xdg_data_home();
}

std::optional<QString> local_appdata_dir() {
    if (auto value = env_dir("LOCALAPPDATA")) {
        return value;
    }
    return xdg_data_home();
}

int windows_drive_type(const QString& /*path*/) {
    return 3;
}

qint64 current_pid() {
    return static_cast<qint64>(::getpid());
}

bool process_running(qint64 pid) {
    if (pid <= 0 || pid > static_cast<qint64>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    return errno == EPERM;
}

} // namespace qb::platform
