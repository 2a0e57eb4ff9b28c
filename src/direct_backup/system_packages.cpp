#include "direct_backup/system_packages.h"

#include "common/error.h"
#include "direct_backup/tool_runner.h"

#include <QStandardPaths>

namespace qb {
namespace {

QString last_line(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty()) {
            return line.left(300);
        }
    }
    return {};
}

} // namespace

std::optional<PackageManager> find_package_manager() {
    for (const char* name : {"apt-get", "dnf"}) {
        const QString program = QStandardPaths::findExecutable(QLatin1String(name));
        if (!program.isEmpty()) {
            return PackageManager{QLatin1String(name), program};
        }
    }
    return std::nullopt;
}

QString find_pkexec() {
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

QString manual_install_command(const QStringList& packages) {
    const std::optional<PackageManager> manager = find_package_manager();
    const QString name = manager ? manager->name : QStringLiteral("apt-get");
    const QString install = QStringLiteral("sudo %1 install %2").arg(name, packages.join(QLatin1Char(' ')));
    // dnf refreshes its package lists by itself; apt-get installs from whatever lists it has, and fails
    // with "404 Not Found" when they have gone stale.
    return name == QLatin1String("apt-get") ? QStringLiteral("sudo apt-get update && ") + install : install;
}

QStringList elevated_install_command(const QStringList& packages) {
    const QString pkexec = find_pkexec();
    const std::optional<PackageManager> manager = find_package_manager();
    if (pkexec.isEmpty() || !manager) {
        return {};
    }
    if (manager->name != QLatin1String("apt-get")) {
        return QStringList{pkexec, manager->program, QStringLiteral("install"), QStringLiteral("-y")} +
               packages;
    }
    // Both steps under one administrator prompt. The script is fixed text: the program and the packages
    // reach it as its arguments, never as part of it. A list that could not be refreshed (one unreachable
    // source) does not stop the install, whose own result decides.
    return QStringList{pkexec, QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("\"$0\" update; exec \"$0\" install -y \"$@\""), manager->program} +
           packages;
}

bool is_pkexec_refusal(int exit_code) {
    return exit_code == 126 || exit_code == 127;
}

void install_system_packages(const QStringList& packages, const std::function<void(const QString&)>& status,
                             std::chrono::milliseconds timeout) {
    const QString by_hand = manual_install_command(packages);
    const QStringList command = elevated_install_command(packages);
    if (command.isEmpty()) {
        throw Error(QStringLiteral("Quillbrook cannot install system packages on this computer; install them "
                                   "yourself with: %1")
                        .arg(by_hand));
    }
    if (status) {
        status(QStringLiteral("Installing %1... Enter your password if the system asks for it.")
                   .arg(packages.join(QLatin1String(", "))));
    }
    const CapturedRun run = _run_capture(command, timeout);
    if (is_pkexec_refusal(run.exit_code)) {
        throw Error(
            QStringLiteral("Administrator permission was not granted, so nothing was installed; install "
                           "the packages yourself with: %1")
                .arg(by_hand));
    }
    if (run.exit_code != 0) {
        QString reason = last_line(run.err);
        if (reason.isEmpty()) {
            reason = last_line(run.out);
        }
        throw Error(
            QStringLiteral("The package installation failed (%1); install the packages yourself with: %2")
                .arg(reason.isEmpty() ? QStringLiteral("exit code %1").arg(run.exit_code) : reason, by_hand));
    }
}

} // namespace qb
