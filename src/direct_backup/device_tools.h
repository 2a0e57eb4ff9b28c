#pragma once

#include <QString>
#include <QStringList>
#include <QVersionNumber>
#include <optional>

// The four libimobiledevice programs that talk to the iPhone, and where they are found: the tools
// folder first; off Windows then the system's own (libimobiledevice-utils) on the search path.
namespace qb {

#ifdef Q_OS_WIN
inline const QStringList REQUIRED_TOOLS = {QStringLiteral("idevicebackup2.exe"),
                                           QStringLiteral("idevice_id.exe"),
                                           QStringLiteral("idevicepair.exe")};
inline const QStringList OPTIONAL_TOOLS = {QStringLiteral("ideviceinfo.exe")};
#else
inline const QStringList REQUIRED_TOOLS = {QStringLiteral("idevicebackup2"), QStringLiteral("idevice_id"),
                                           QStringLiteral("idevicepair")};
inline const QStringList OPTIONAL_TOOLS = {QStringLiteral("ideviceinfo")};
#endif

// The platform's file name of a tool given without extension ("idevicepair" -> "idevicepair.exe").
QString tool_file_name(const QString& base);

// The full path of a tool: in the tools folder, or (off Windows) the one on the search path when the
// tools folder has none. A tool found nowhere gives its would-be path in the tools folder.
QString _tool(const QString& name);
// The tool exists as a file where _tool points.
bool tool_installed(const QString& name);

// All required tools are installed; nothing else is examined.
bool tools_ready();

// The folder the backup tool runs from (the tools folder when it is in use), for display.
QString tools_location();

// The version the backup tool reports for itself ("idevicebackup2 1.3.0"); absent when it is not
// installed or does not say. Blocks for at most a few seconds.
std::optional<QVersionNumber> backup_tool_version();

// A device identifier as the tools print it: 40 hex digits (older phones), or 8 hex digits, "-" and
// 16 hex digits (newer ones). Other shapes of letters, digits and inner dashes are accepted too, so
// that a new form still counts as a device; anything that could be read as an option or that holds
// other characters is not.
bool is_device_identifier(const QString& text);

} // namespace qb
