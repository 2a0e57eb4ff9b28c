/*
 * Runs one program as a forked child and measures it: the parent optionally feeds bytes to the
 * child's standard input through a pipe, the child redirects its output, changes folder and execs,
 * and the parent then waits with wait4 to collect wall time, processor time, peak memory and exit
 * status.
 */
#include "child_process.h"

#include <QElapsedTimer>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb::bench {

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ChildRun run_child(const std::vector<QByteArray>& argv, const ChildIo& io) {
    int pipe_fds[2] = {-1, -1};
    // A pipe is made only when there is input; if making it fails, the default ChildRun comes back
    // with status -1.
    if (!io.input.isEmpty() && pipe(pipe_fds) != 0) {
        return {};
    }
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!io.input.isEmpty()) {
            dup2(pipe_fds[0], 0);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        const int out = io.stdout_path.isEmpty()
                            ? open("/dev/null", O_WRONLY)
                            : open(io.stdout_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        if (!io.stderr_path.isEmpty()) {
            dup2(open(io.stderr_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        }
        // Exit code 127 reports a failed chdir or exec to the caller as an ordinary exit status.
        if (!io.cwd.isEmpty() && chdir(io.cwd.constData()) != 0) {
            _exit(127);
        }
        std::vector<char*> args;
        for (const QByteArray& a : argv) {
            args.push_back(const_cast<char*>(a.constData()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (!io.input.isEmpty()) {
        close(pipe_fds[0]);
        qsizetype written = 0;
        while (written < io.input.size()) {
            const ssize_t n = write(pipe_fds[1], io.input.constData() + written,
                                    static_cast<size_t>(io.input.size() - written));
            if (n <= 0) {
                break;
            }
            written += n;
        }
        // Closing the write end lets the child see end of input; a failed write stops feeding
        // early.
        close(pipe_fds[1]);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports this child's usage alone, unlike RUSAGE_CHILDREN, which sums every waited-for
    // child.
    wait4(pid, &status, 0, &usage);
    ChildRun result;
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    result.cpu_seconds = cpu_seconds(usage);
    result.peak_kb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace qb::bench
