/*
 * Finds the device tools and answers questions about them. Every lookup goes through _tool, which
 * prefers the tools folder and, off Windows, falls back to the search path. tools_ready,
 * tools_location and backup_tool_version build on it, and is_device_identifier checks identifier
 * text.
 */
#include "direct_backup/device_tools.h"

#include "direct_backup/runtime_folders.h"
#include "direct_backup/tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace qb {

QString tool_file_name(const QString& base) {
#ifdef Q_OS_WIN
    return base + QStringLiteral(".exe");
#else
    return base;
#endif
}

QString _tool(const QString& name) {
    const QString bundled = QDir(tools_dir()).filePath(name);
#ifndef Q_OS_WIN
    if (!QFileInfo(bundled).isFile()) {
        const QString system = QStandardPaths::findExecutable(name);
        if (!system.isEmpty()) {
            return system;
        }
    }
#endif
    return bundled;
}

bool tool_installed(const QString& name) {
    return QFileInfo(_tool(name)).isFile();
}

bool tools_ready() {
    for (const QString& name : REQUIRED_TOOLS) {
        if (!tool_installed(name)) {
            return false;
        }
    }
    return true;
}

QString tools_location() {
    // REQUIRED_TOOLS.first() is the backup tool; off Windows the folder shown may be a system
    // folder.
    const QString backup_tool = _tool(REQUIRED_TOOLS.first());
    if (QFileInfo(backup_tool).isFile()) {
        return QFileInfo(backup_tool).absolutePath();
    }
    return tools_dir();
}

std::optional<QVersionNumber> backup_tool_version() {
    // tool_file_name adds ".exe" on Windows so the name matches the REQUIRED_TOOLS entries.
    const QString program = _tool(tool_file_name(QStringLiteral("idevicebackup2")));
    if (!QFileInfo(program).isFile()) {
        return std::nullopt;
    }
    try {
        const CapturedRun run = _run_capture({program, QStringLiteral("-v")}, std::chrono::seconds(10));
        if (run.exit_code != 0) {
            return std::nullopt;
        }
        // "idevicebackup2 1.3.0", or a build from the source tree: "idevicebackup2 1.4.0-12-gabcdef0".
        static const QRegularExpression version(QStringLiteral("\\b(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
        // Both streams are searched and the first match wins: "idevicebackup2 1.4.0-12-gabcdef0"
        // gives 1.4.0, and "tool 2.1" gives 2.1.0 because the absent third capture converts to 0.
        const QRegularExpressionMatch match = version.match(run.out + QLatin1Char('\n') + run.err);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        return QVersionNumber(match.captured(1).toInt(), match.captured(2).toInt(),
                              match.captured(3).toInt());
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool is_device_identifier(const QString& text) {
    // One to 64 characters, first and last alphanumeric: "-u" fails on its leading dash, "abc-" on
    // its trailing one.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}[A-Za-z0-9])?$"));
    return shape.match(text).hasMatch();
}

} // namespace qb
