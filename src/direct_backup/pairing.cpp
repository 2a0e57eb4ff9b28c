#include "direct_backup/pairing.h"

#include "common/cancel.h"
#include "common/error.h"
#include "direct_backup/device_tools.h"

#include <QElapsedTimer>
#include <QThread>

namespace qb {
namespace {

constexpr std::chrono::milliseconds VALIDATE_TIMEOUT{12000};
constexpr std::chrono::milliseconds PAIR_TIMEOUT{45000};
constexpr std::chrono::milliseconds UNPAIR_TIMEOUT{20000};
constexpr std::chrono::milliseconds ENCRYPTION_TIMEOUT{90000};
constexpr std::chrono::milliseconds PAIR_RETRY_PAUSE{1500};

void require_device(const QString& udid) {
    if (udid.isEmpty()) {
        throw Error(QStringLiteral("No iPhone is connected."));
    }
}

QString pair_tool() {
    return _tool(tool_file_name(QStringLiteral("idevicepair")));
}

// The pairing tool asks once and reports what the phone answered at that moment: an open Trust
// dialog or a locked phone is an answer that a moment later may be different.
bool phone_still_deciding(const CapturedRun& run) {
    const QString text = run.out + QLatin1Char('\n') + run.err;
    return text.contains(QLatin1String("accept the trust dialog"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("passcode is set"), Qt::CaseInsensitive);
}

// What a user can do when the tools cannot take a password safely. Apple's own backup software exists
// on Windows; on Linux the phone's setting can only be switched from a Windows or Mac computer (it then
// holds for the backups made here as well), or by newer tools than the distribution may ship.
QString old_tools_message(const QVersionNumber& version) {
#ifdef Q_OS_WIN
    const QString elsewhere = QStringLiteral("switch encryption on once in Apple's own backup software, then "
                                             "try again");
#else
    const QString elsewhere = QStringLiteral("switch encrypted backups on once from a Windows or Mac "
                                             "computer (in Apple Devices, iTunes or Finder), "
                                             "after which the backups made here are encrypted too");
#endif
    return QStringLiteral("The installed backup tools (idevicebackup2 %1) cannot receive a backup password "
                          "safely; install libimobiledevice %2 or newer, or %3.")
        .arg(version.toString(), PASSWORD_ENVIRONMENT_VERSION.toString(), elsewhere);
}

void pause(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        check_cancelled();
        QThread::msleep(50);
    }
}

} // namespace

void ensure_pairing(const QString& udid, const StatusCallback& status) {
    require_device(udid);
    const CapturedRun validation =
        _run_capture({pair_tool(), QStringLiteral("-u"), udid, QStringLiteral("validate")}, VALIDATE_TIMEOUT);
    if (validation.exit_code == 0) {
        return;
    }
    if (status) {
        status(QStringLiteral("Unlock your iPhone and tap Trust if prompted..."));
    }
    QElapsedTimer budget;
    budget.start();
    for (;;) {
        const auto remaining = PAIR_TIMEOUT - std::chrono::milliseconds(budget.elapsed());
        const CapturedRun run =
            _run_capture({pair_tool(), QStringLiteral("-u"), udid, QStringLiteral("pair")},
                         std::max(remaining, std::chrono::milliseconds(1000)));
        if (run.exit_code == 0) {
            return;
        }
        if (!phone_still_deciding(run) ||
            budget.elapsed() + PAIR_RETRY_PAUSE.count() >= PAIR_TIMEOUT.count()) {
            const QString reason = (run.err + QLatin1Char(' ') + run.out).trimmed();
            throw Error(QStringLiteral("Could not establish iPhone trust/pairing. ") +
                        (reason.isEmpty() ? QStringLiteral("Unlock the iPhone and try again.") : reason));
        }
        pause(PAIR_RETRY_PAUSE);
    }
}

void reset_pairing(const QString& udid, const QString& service_name, const StatusCallback& status) {
    require_device(udid);
    if (status) {
        status(QStringLiteral("Resetting the trusted-computer relationship..."));
    }
    // Whatever unpair answers, the next connection starts a fresh Trust dialog.
    (void)_run_capture({pair_tool(), QStringLiteral("-u"), udid, QStringLiteral("unpair")}, UNPAIR_TIMEOUT);
#ifdef Q_OS_WIN
    if (!service_name.isEmpty()) {
        const QString safe = _powershell_quote(service_name);
        try {
            (void)_powershell_capture(QStringLiteral("Restart-Service -Name '%1' -Force -ErrorAction Stop; "
                                                     "(Get-Service -Name '%1').Status")
                                          .arg(safe),
                                      std::chrono::seconds(30));
        } catch (const Error&) {
            // A service that does not restart is seen by the next check.
        }
    }
#else
    // usbmuxd forgets the pairing record through the unpair itself; nothing needs restarting.
    Q_UNUSED(service_name);
#endif
    if (status) {
        status(
            QStringLiteral("Disconnect your iPhone, reconnect it, unlock it, and tap Trust when prompted."));
    }
}

void enable_backup_encryption(const QString& udid, const QString& password, const StatusCallback& status) {
    if (password.isEmpty()) {
        throw Error(QStringLiteral("Enter a backup password before enabling encryption."));
    }
    require_device(udid);
    const std::optional<QVersionNumber> version = backup_tool_version();
    if (version && *version < PASSWORD_ENVIRONMENT_VERSION) {
        // Older tools take the password only on their command line, where every user of this computer
        // can read it.
        throw Error(old_tools_message(*version));
    }
    if (status) {
        status(QStringLiteral("Enabling encrypted local backups on the iPhone..."));
    }
    // Only the new password: the tool would also send BACKUP_PASSWORD as the old one, which on a phone
    // that already encrypts makes a request of the shape that switches encryption off.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("BACKUP_PASSWORD"));
    environment.insert(QStringLiteral("BACKUP_PASSWORD_NEW"), password);
    const CapturedRun run =
        _run_capture({_tool(tool_file_name(QStringLiteral("idevicebackup2"))), QStringLiteral("-u"), udid,
                      QStringLiteral("encryption"), QStringLiteral("on")},
                     ENCRYPTION_TIMEOUT, environment);
    if (run.exit_code != 0) {
        const QString reason = (run.err + QLatin1Char('\n') + run.out).trimmed();
        throw Error(reason.isEmpty()
                        ? QStringLiteral("Could not enable encrypted local backups on this iPhone.")
                        : reason);
    }
}

} // namespace qb
