#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

// One running backup tool, writing everything it prints to its own tool log.
namespace qb {

class BackupProcess {
public:
    // A tool still running when its process object goes away is killed: nothing is left writing
    // into a folder that nobody watches any more.
    ~BackupProcess();
    BackupProcess(const BackupProcess&) = delete;
    BackupProcess& operator=(const BackupProcess&) = delete;

    qint64 pid() const;
    const QString& log_path() const { return log_path_; }
    bool log_open() const;

    // Whether the tool still runs. Once it has ended, exit_code() holds its code: on POSIX the low 8
    // bits (128 + the signal's number when a signal ended it), on Windows the full 32-bit value.
    bool running();
    std::optional<int> exit_code();

    // Asks the tool to stop: SIGTERM on POSIX, which it answers by aborting cleanly (within one data
    // block, but only after its current 30-second wait when the phone is silent). On Windows there is
    // no gentle way for a windowless child, so this ends it at once like kill().
    void terminate();
    // Ends the tool (and on Windows everything in its job) at once.
    void kill();
    // Waits up to `timeout` for the tool to end; true when it has.
    bool wait_for_finished(std::chrono::milliseconds timeout);

private:
    struct Native;
    BackupProcess(std::unique_ptr<Native> native, QString log_path);
    friend std::unique_ptr<BackupProcess> launch_mobilebackup2(const QString&, const QString&,
                                                               const QString&);
    friend void close_mobilebackup2_log(BackupProcess*);

    std::unique_ptr<Native> native_;
    QString log_path_;
    std::optional<int> exit_code_;
};

// Starts "idevicebackup2 -u UDID backup DESTINATION" in the background. Its standard output and error
// are appended, unbuffered, to a new tool log "backup-YYYYMMDD-HHMMSS.log" in the logs folder; standard
// input is the null device. The password (when given) reaches it only as BACKUP_PASSWORD in its own
// environment; an inherited BACKUP_PASSWORD is removed otherwise. Throws Error when the tools are
// missing, the identifier is not a device identifier (nothing is created then) or the start fails.
std::unique_ptr<BackupProcess> launch_mobilebackup2(const QString& udid, const QString& destination,
                                                    const QString& password);

// Flushes and closes the tool-log handle the first time; later calls and a null process do nothing.
void close_mobilebackup2_log(BackupProcess* process);

// Pieces of the launch, exposed for tests. (The Windows command line is backup_command_line.)
QProcessEnvironment _mobilebackup2_environment(const QProcessEnvironment& base, const QString& password);

} // namespace qb
