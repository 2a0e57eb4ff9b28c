/*
 * Decides whether a downloaded Debian package can be offered for install through apt. The dpkg
 * query tool in tools must report that the running program's canonical path belongs to
 * package_name. The package's Architecture field, read with dpkg-deb, must equal dpkg's
 * architecture or be "all". Each tool runs through first_line_of with a time-out, and any missing
 * or mismatched answer sets a reason for the user instead of can_install.
 */
#include "update/package_handover.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <optional>

namespace qb {
namespace {

// The first line a tool printed when it ended well; absent when it is missing, failed or took too long.
std::optional<QString> first_line_of(const QString& program, const QStringList& arguments,
                                     std::chrono::milliseconds timeout) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    // Standard input is the null device, so a tool that asks for input reads end-of-file instead
    // of blocking until the time-out.
    process.setStandardInputFile(QProcess::nullDevice());
    platform::tie_child_to_program(process, platform::ChildGroup::Shared);
    process.start(path, arguments);
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(2000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    // Only the first 4096 bytes of output are read, and only their first line is kept. For
    // example, "app:amd64: /usr/bin/app" stays whole here.
    return QString::fromUtf8(process.readAllStandardOutput().left(4096)).section(u'\n', 0, 0).trimmed();
}

} // namespace

PackageHandover check_package_handover(const QString& package_file, const QString& program_path,
                                       const PackageTools& tools) {
    PackageHandover result;
    result.command = QStringLiteral("sudo apt install \"%1\"").arg(QDir::toNativeSeparators(package_file));
    // canonicalFilePath resolves links and is empty for a missing file. In that case dpkg-query is
    // never asked and the ownership test fails.
    const QString program = QFileInfo(program_path).canonicalFilePath();
    // "quillbrook: /usr/bin/quillbrook" (with ":amd64" after the name on some systems).
    const std::optional<QString> owner =
        program.isEmpty() ? std::nullopt
                          : first_line_of(tools.dpkg_query, {QStringLiteral("-S"), program}, tools.timeout);
    // The text before the first colon is kept, so "app:amd64: /usr/bin/app" gives "app", which
    // must equal package_name exactly.
    const QString owner_name = owner ? owner->section(u':', 0, 0).trimmed() : QString();
    if (owner_name != tools.package_name) {
        result.reason =
            QStringLiteral("This copy of Quillbrook was not installed from its package, so installing "
                           "the package would not update it.");
        return result;
    }
    const std::optional<QString> system =
        first_line_of(tools.dpkg, {QStringLiteral("--print-architecture")}, tools.timeout);
    const std::optional<QString> package = first_line_of(
        tools.dpkg_deb, {QStringLiteral("--field"), package_file, QStringLiteral("Architecture")},
        tools.timeout);
    if (!system || !package || package->isEmpty()) {
        result.reason =
            QStringLiteral("The system could not say which computers the downloaded package is for.");
        return result;
    }
    if (*package != *system && *package != QLatin1String("all")) {
        result.reason = QStringLiteral("The downloaded package is for %1 computers, not for this one (%2).")
                            .arg(*package, *system);
        return result;
    }
    result.can_install = true;
    return result;
}

} // namespace qb
