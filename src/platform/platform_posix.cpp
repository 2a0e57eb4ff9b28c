// POSIX backend (Linux, macOS).
#include "platform/platform.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <sys/types.h>
#include <termios.h>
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

std::optional<QString> read_secret_from_terminal(const QString& prompt) {
    if (::isatty(STDIN_FILENO) == 0) {
        return std::nullopt;
    }
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    const bool have_tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (have_tty) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (have_tty) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    std::fputs("\n", stderr);
    if (!ok) {
        return std::nullopt;
    }
    QString secret = QString::fromStdString(line).left(MAX_SECRET_CHARS);
    std::fill(line.begin(), line.end(), '\0');
    return secret;
}

} // namespace qb::platform
