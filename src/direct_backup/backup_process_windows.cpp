// Windows half of BackupProcess: the command interpreter runs the tool with both outputs going to the
// tool log, inside a job object so that a cancel ends the tool too and not only the interpreter. The
// Win32 work is in the Qt-free backup_launch_win32.cpp and device_win32.cpp, tested under Wine.
#include "common/error.h"
#include "direct_backup/backup_launch_win32.h"
#include "direct_backup/backup_process_native.h"

#include <QDir>
#include <algorithm>

namespace qb {
namespace {

// Names sorted without regard to case, each "name=value" ended by a zero, as CreateProcessW wants them.
std::wstring environment_block(const QProcessEnvironment& environment) {
    QStringList entries = environment.toStringList();
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('='), 0, 0)
                   .compare(b.section(QLatin1Char('='), 0, 0), Qt::CaseInsensitive) < 0;
    });
    std::wstring block;
    for (const QString& entry : entries) {
        block += entry.toStdWString();
        block.push_back(L'\0');
    }
    return block;
}

QString failure_text() {
    return QString::fromStdWString(win32::error_text(win32::error_code()));
}

} // namespace

std::unique_ptr<BackupProcess::Native> BackupProcess::Native::start(const LaunchRequest& request) {
    // Checked before the log exists: a refused launch leaves nothing behind.
    const win32::BackupToolCommand command = win32::backup_tool_command(
        qEnvironmentVariable("COMSPEC").toStdWString(), QDir::toNativeSeparators(request.tool).toStdWString(),
        request.udid.toStdWString(), QDir::toNativeSeparators(request.destination).toStdWString());
    if (!command.refusal.empty()) {
        throw Error(QString::fromStdWString(command.refusal));
    }
    auto native = std::make_unique<Native>();
    native->log = win32::open_append_log(QDir::toNativeSeparators(request.log_path).toStdWString());
    if (native->log == nullptr) {
        throw Error(QStringLiteral("Could not open the tool log %1: %2.")
                        .arg(QDir::toNativeSeparators(request.log_path), failure_text()));
    }
    if (!win32::launch_in_job(command.command_line,
                              QDir::toNativeSeparators(request.working_dir).toStdWString(),
                              environment_block(request.environment), native->log, native->child)) {
        const QString reason = failure_text();
        native->close_log();
        throw Error(QStringLiteral("Could not start the iPhone backup tool: %1").arg(reason));
    }
    return native;
}

BackupProcess::Native::~Native() {
    win32::job_close(child);
    close_log();
}

qint64 BackupProcess::Native::pid() const {
    return child.pid;
}

bool BackupProcess::Native::log_open() const {
    return log != nullptr;
}

void BackupProcess::Native::close_log() {
    if (log != nullptr) {
        win32::flush_handle(log);
        win32::close_handle(log);
        log = nullptr;
    }
}

std::optional<int> BackupProcess::Native::poll() {
    std::int32_t code = -1;
    if (win32::job_running(child, code)) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}

void BackupProcess::Native::signal_stop(bool /*force*/) {
    // A windowless child has no console to receive Ctrl+C: stopping means ending the whole job.
    win32::job_terminate(child);
}

} // namespace qb
