#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace qb::test {

// The smallest folder that discovery takes for a device backup: Manifest.db (empty), Manifest.plist
// and, when given, Info.plist and Status.plist. No stored files; use the full backup builder for those.
struct FakeBackup {
    QVariantMap info;              // Info.plist keys; empty map: no Info.plist at all
    QVariantMap status;            // Status.plist keys; empty map: no Status.plist
    std::optional<bool> encrypted; // Manifest.plist "IsEncrypted"; absent: key left out
    bool xml = false;              // XML instead of binary property lists
    bool manifest_db = true;
    bool manifest_plist = true;
};

// Info.plist keys of a typical device.
QVariantMap fake_info(const QString& device_name, const QString& product_version = QStringLiteral("17.4"),
                      const std::optional<QDateTime>& last_backup = std::nullopt);

// Writes the backup folder (creating it and its parents); fails the test on error. Returns the folder.
QString write_fake_backup(const QString& folder, const FakeBackup& backup = {});

} // namespace qb::test
