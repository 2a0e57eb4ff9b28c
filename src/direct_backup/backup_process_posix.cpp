// POSIX half of BackupProcess: the tool is started directly, in its own process group and tied to this
// program, with the tool log as its standard output and error.
#include "common/error.h"
#include "direct_backup/backup_process_native.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb {
namespace {

QString system_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::unique_ptr<BackupProcess::Native> BackupProcess::Native::start(const LaunchRequest& request) {
    auto native = std::make_unique<Native>();
    const QByteArray log_name = QFile::encodeName(request.log_path);
    native->log = ::open(log_name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (native->log < 0) {
        throw Error(QStringLiteral("Could not open the tool log %1: %2.")
                        .arg(QDir::toNativeSeparators(request.log_path), system_text(errno)));
    }
    // A process group of its own: a Ctrl-C at our terminal is ours to pass on (or not), and a stop
    // reaches everything the tool may start. And tied to this program: when it ends, however it ends,
    // the tool does not go on copying for hours into a folder that nobody watches.
    platform::TiedChildLaunch launch;
    launch.program = request.tool;
    launch.arguments = {QStringLiteral("-u"), request.udid, QStringLiteral("backup"),
                        QDir::toNativeSeparators(request.destination)};
    launch.environment = request.environment.toStringList();
    launch.working_dir = request.working_dir;
    launch.output_fd = native->log;
    try {
        native->child = static_cast<pid_t>(platform::start_tied_child(launch));
    } catch (const Error& error) {
        native->close_log();
        throw Error(QStringLiteral("Could not start the iPhone backup tool: %1.").arg(error.details()));
    }
    return native;
}

BackupProcess::Native::~Native() {
    close_log();
}

qint64 BackupProcess::Native::pid() const {
    return child;
}

bool BackupProcess::Native::log_open() const {
    return log >= 0;
}

void BackupProcess::Native::close_log() {
    if (log >= 0) {
        ::fsync(log);
        ::close(log);
        log = -1;
    }
}

std::optional<int> BackupProcess::Native::poll() {
    if (reaped || child <= 0) {
        return -1; // already reported once (the caller keeps the code) or never started
    }
    int status = 0;
    const pid_t result = ::waitpid(child, &status, WNOHANG);
    if (result == 0) {
        return std::nullopt;
    }
    reaped = true;
    if (result < 0) {
        return -1; // not our child any more: nothing to wait for
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void BackupProcess::Native::signal_stop(bool force) {
    // Only a child not yet reaped: its id cannot have been given to another process.
    if (!reaped && child > 0) {
        ::kill(-child, force ? SIGKILL : SIGTERM);
    }
}

} // namespace qb
