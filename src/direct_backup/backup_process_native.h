#pragma once

// The platform half of BackupProcess; only the backup_process*.cpp files include this.
#include "direct_backup/backup_process.h"

#ifdef Q_OS_WIN
#include "direct_backup/device_win32.h"
#else
#include <sys/types.h>
#endif

namespace qb {

struct LaunchRequest {
    QString tool;        // full path of the backup tool
    QString udid;        // checked: letters, digits and inner dashes only
    QString destination; // the job folder
    QString working_dir; // empty: the caller's
    QProcessEnvironment environment;
    QString log_path;
};

struct BackupProcess::Native {
    // Opens the log for appending and starts the tool; throws Error (the log closed again) on failure.
    static std::unique_ptr<Native> start(const LaunchRequest& request);
    ~Native();

    qint64 pid() const;
    bool log_open() const;
    void close_log();
    // The exit code once the tool has ended; absent while it runs.
    std::optional<int> poll();
    void signal_stop(bool force);

#ifdef Q_OS_WIN
    win32::JobProcess child;
    win32::Handle log = nullptr;
#else
    pid_t child = -1;
    int log = -1;
    bool reaped = false;
#endif
};

} // namespace qb
