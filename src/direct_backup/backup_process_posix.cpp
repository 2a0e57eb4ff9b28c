// POSIX half of BackupProcess: the tool is started directly, in its own process group, with the tool
// log as its standard output and error.
#include "common/error.h"
#include "direct_backup/backup_process_native.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

// argv/envp for posix_spawn: owned strings and the pointer array over them.
class CStringArray {
public:
    explicit CStringArray(const QStringList& items) {
        for (const QString& item : items) {
            strings_.push_back(QFile::encodeName(item).toStdString());
        }
        for (std::string& text : strings_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, native->log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, native->log, STDERR_FILENO);
    const QByteArray working_dir = QFile::encodeName(request.working_dir);
    if (!working_dir.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.constData());
    }

    // Its own process group: a Ctrl-C at our terminal is ours to pass on (or not), and a stop reaches
    // everything the tool may start. Signal dispositions and mask start from the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETSIGMASK));

    CStringArray argv({request.tool, QStringLiteral("-u"), request.udid, QStringLiteral("backup"),
                       QDir::toNativeSeparators(request.destination)});
    CStringArray envp(request.environment.toStringList());
    const QByteArray program = QFile::encodeName(request.tool);
    pid_t pid = -1;
    const int failure =
        posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        native->close_log();
        throw Error(QStringLiteral("Could not start the iPhone backup tool: %1.").arg(system_text(failure)));
    }
    native->child = pid;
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
