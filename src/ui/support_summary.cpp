/*
 * Builds the clipboard support text as a fixed series of "Label: value" lines joined by newlines,
 * from the optional device snapshot, the chosen backup and the rules version. An absent input
 * never drops a line: it falls back to "Unknown", "No" or a "Not ... / unknown" form, so the lines
 * and their order stay the same.
 */
#include "ui/support_summary.h"

#include "ui/app_info.h"

#include <QStringList>

namespace qb {
namespace {

// A blank or whitespace-only value reads as "Unknown"; any other value is returned as given,
// without trimming.
QString or_unknown(const QString& value) {
    return value.trimmed().isEmpty() ? QStringLiteral("Unknown") : value;
}

} // namespace

QString support_summary(const std::optional<DirectBackupState>& device, const QString& device_name,
                        const std::optional<BackupInfo>& backup, std::optional<int> rules_version,
                        bool windows) {
    // known guards every dereference of device below, so with no snapshot each device line shows
    // its negative or unknown form.
    const bool known = device.has_value();
    // Prints "Yes" or the caller's fallback; for example, yes(false, "No / unknown") gives "No /
    // unknown".
    const auto yes = [](bool value, const char* otherwise) {
        return value ? QStringLiteral("Yes") : QString::fromLatin1(otherwise);
    };
    QStringList lines;
    lines << QStringLiteral("Quillbrook version: ") + VERSION;
    // The family as the runtime names it ("nt" on Windows, "posix" elsewhere).
    lines << (windows ? QStringLiteral("Windows: nt") : QStringLiteral("Operating system: posix"));
    lines << QStringLiteral("iPhone Backup Support: ") + (known && device->tools_ready
                                                              ? QStringLiteral("Ready")
                                                              : QStringLiteral("Not ready / unknown"));
    lines << QStringLiteral("Apple Connection Service: ") + (known && device->service_running
                                                                 ? QStringLiteral("Running")
                                                                 : QStringLiteral("Not running / unknown"));
    lines << QStringLiteral("iPhone detected: ") + yes(known && device->device_connected(), "No");
    lines << QStringLiteral("iPhone trusted: ") + yes(known && device->trusted, "No / unknown");
    lines << QStringLiteral("iPhone model: ") + (known ? or_unknown(device_name) : QStringLiteral("Unknown"));
    lines << QStringLiteral("Hardware identifier: ") +
                 (known ? or_unknown(device->product_type) : QStringLiteral("Unknown"));
    lines << QStringLiteral("iOS: ") + (known ? or_unknown(device->ios_version) : QStringLiteral("Unknown"));
    lines << QStringLiteral("USB connection: ") +
                 (known ? or_unknown(device->usb_connection_label) : QStringLiteral("Unknown"));
    lines << QStringLiteral("Backup selected: ") + yes(backup.has_value(), "No");
    // backup && backup->encrypted short-circuits, so an absent backup reads "No / unknown" without
    // being dereferenced.
    lines << QStringLiteral("Backup encrypted: ") + yes(backup && backup->encrypted, "No / unknown");
    lines << QStringLiteral("iOS rules: ") +
                 (rules_version ? QString::number(*rules_version) : QStringLiteral("Unknown"));
    // No trailing newline: the rules line is last.
    return lines.join(QLatin1Char('\n'));
}

} // namespace qb
