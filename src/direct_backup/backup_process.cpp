#include "direct_backup/backup_process.h"

#include "common/error.h"
#include "direct_backup/backup_process_native.h"
#include "direct_backup/device_tools.h"
#include "direct_backup/runtime_folders.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace qb {

BackupProcess::BackupProcess(std::unique_ptr<Native> native, QString log_path)
    : native_(std::move(native)), log_path_(std::move(log_path)) {}

BackupProcess::~BackupProcess() {
    if (running()) {
        native_->signal_stop(true);
        wait_for_finished(std::chrono::seconds(5));
    }
}

qint64 BackupProcess::pid() const {
    return native_->pid();
}

bool BackupProcess::log_open() const {
    return native_->log_open();
}

bool BackupProcess::running() {
    if (!exit_code_) {
        exit_code_ = native_->poll();
    }
    return !exit_code_.has_value();
}

std::optional<int> BackupProcess::exit_code() {
    (void)running();
    return exit_code_;
}

void BackupProcess::terminate() {
    if (running()) {
        native_->signal_stop(false);
    }
}

void BackupProcess::kill() {
    if (running()) {
        native_->signal_stop(true);
    }
}

bool BackupProcess::wait_for_finished(std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (running()) {
        if (timer.elapsed() >= timeout.count()) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

QProcessEnvironment _mobilebackup2_environment(const QProcessEnvironment& base, const QString& password) {
    QProcessEnvironment environment = base;
    if (password.isEmpty()) {
        environment.remove(QStringLiteral("BACKUP_PASSWORD"));
    } else {
        environment.insert(QStringLiteral("BACKUP_PASSWORD"), password);
    }
    return environment;
}

std::unique_ptr<BackupProcess> launch_mobilebackup2(const QString& udid, const QString& destination,
                                                    const QString& password) {
    const QString tool_name = tool_file_name(QStringLiteral("idevicebackup2"));
    if (!tool_installed(tool_name)) {
        throw Error(QStringLiteral("iPhone backup tools are not installed."));
    }
    if (udid.isEmpty()) {
        throw Error(QStringLiteral("No iPhone is connected."));
    }
    if (!is_device_identifier(udid)) {
        throw Error(
            QStringLiteral("The connected device reported an identifier that the backup tool cannot be "
                           "given safely; reconnect the iPhone and run the check again."));
    }
    LaunchRequest request;
    request.tool = _tool(tool_name);
    request.udid = udid;
    request.destination = destination;
    if (QFileInfo(tools_dir()).isDir()) {
        request.working_dir = tools_dir();
    }
    request.environment = _mobilebackup2_environment(QProcessEnvironment::systemEnvironment(), password);

    const QString logs = logs_dir();
    if (!QDir().mkpath(logs)) {
        throw Error(
            QStringLiteral("Could not create the tool log folder %1.").arg(QDir::toNativeSeparators(logs)));
    }
    request.log_path = QDir(logs).filePath(
        QStringLiteral("backup-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QStringLiteral(".log"));
    return std::unique_ptr<BackupProcess>(
        new BackupProcess(BackupProcess::Native::start(request), request.log_path));
}

void close_mobilebackup2_log(BackupProcess* process) {
    if (process != nullptr && process->native_) {
        process->native_->close_log();
    }
}

} // namespace qb
