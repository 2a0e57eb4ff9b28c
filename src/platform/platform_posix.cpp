// POSIX backend (Linux, macOS).
#include "common/error.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace qb::platform {
namespace {

QString xdg_data_home() {
    if (auto value = env_dir("XDG_DATA_HOME")) {
        return *value;
    }
    return home_dir() + QStringLiteral("/.local/share");
}

// The child's side of tie_child_to_program, between fork and exec: system calls only. False when this
// program ended before the child could be tied to it; the child must then end at once.
bool tie_in_child(pid_t parent, bool own_group) {
    if (own_group) {
        ::setpgid(0, 0);
    }
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        return false;
    }
#else
    Q_UNUSED(parent);
#endif
    return true;
}

// argv/envp for execve: owned strings and the pointer array over them, built before the fork.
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
    // The pointers lead into this object's own strings.
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

QString system_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pipe whose ends close when the child executes its program. Linux makes it so in one step, before
// another thread can start a child of its own; macOS has no pipe2.
bool close_on_exec_pipe(int ends[2]) {
#ifdef Q_OS_LINUX
    return ::pipe2(ends, O_CLOEXEC) == 0;
#else
    if (::pipe(ends) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    }
    return true;
#endif
}

// Everything the child needs, prepared before the fork: after it only system calls are safe.
struct PreparedChild {
    QByteArray program;
    CStringArray argv;
    CStringArray envp;
    QByteArray working_dir;
    int null_input = -1;
    int output = -1;
    int report = -1; // write end of the pipe that carries errno when exec fails
    pid_t parent = -1;
};

[[noreturn]] void run_child(PreparedChild& child) {
    int failure = 0;
    if (!tie_in_child(child.parent, true)) {
        ::_exit(127);
    }
    // Signal dispositions and mask start from the defaults, whatever this program had set.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(child.null_input, STDIN_FILENO) < 0 || ::dup2(child.output, STDOUT_FILENO) < 0 ||
        ::dup2(child.output, STDERR_FILENO) < 0) {
        failure = errno;
    } else if (!child.working_dir.isEmpty() && ::chdir(child.working_dir.constData()) != 0) {
        failure = errno;
    } else {
        ::execve(child.program.constData(), child.argv.data(), child.envp.data());
        failure = errno;
    }
    (void)!::write(child.report, &failure, sizeof(failure));
    ::_exit(127);
}

} // namespace

void tie_child_to_program(QProcess& process, ChildGroup group) {
    const pid_t parent = ::getpid();
    const bool own_group = group == ChildGroup::Own;
    process.setChildProcessModifier([parent, own_group] {
        if (!tie_in_child(parent, own_group)) {
            ::_exit(127);
        }
    });
}

qint64 start_tied_child(const TiedChildLaunch& launch) {
    PreparedChild child{QFile::encodeName(launch.program),
                        CStringArray(QStringList{launch.program} + launch.arguments),
                        CStringArray(launch.environment), QFile::encodeName(launch.working_dir)};
    child.output = launch.output_fd;
    child.parent = ::getpid();
    child.null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (child.null_input < 0 || !close_on_exec_pipe(report)) {
        const int error = errno;
        if (child.null_input >= 0) {
            ::close(child.null_input);
        }
        throw Error(QStringLiteral("Could not start %1: %2.").arg(launch.program, system_text(error)),
                    system_text(error));
    }
    child.report = report[1];
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_child(child);
    }
    const int fork_error = errno;
    ::close(report[1]);
    ::close(child.null_input);
    int exec_error = pid < 0 ? fork_error : 0;
    if (pid > 0) {
        // The pipe closes at exec; an errno arrives instead when the child could not get that far.
        ssize_t got = -1;
        do {
            got = ::read(report[0], &exec_error, sizeof(exec_error));
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof(exec_error))) {
            exec_error = 0;
        } else {
            ::waitpid(pid, nullptr, 0);
        }
    }
    ::close(report[0]);
    if (exec_error != 0) {
        throw Error(QStringLiteral("Could not start %1: %2.").arg(launch.program, system_text(exec_error)),
                    system_text(exec_error));
    }
    return static_cast<qint64>(pid);
}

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
