#include "support/fake_backup.h"

#include "common/plist.h"
#include "support/temp_home.h"

#include <QDir>

namespace qb::test {

QVariantMap fake_info(const QString& device_name, const QString& product_version,
                      const std::optional<QDateTime>& last_backup) {
    QVariantMap info{{QStringLiteral("Device Name"), device_name},
                     {QStringLiteral("Display Name"), device_name},
                     {QStringLiteral("Product Type"), QStringLiteral("iPhone15,2")},
                     {QStringLiteral("Product Version"), product_version},
                     {QStringLiteral("Build Version"), QStringLiteral("21E219")},
                     {QStringLiteral("Serial Number"), QStringLiteral("F2LXK0AAAAAA")}};
    if (last_backup) {
        info.insert(QStringLiteral("Last Backup Date"), *last_backup);
    }
    return info;
}

QString write_fake_backup(const QString& folder, const FakeBackup& backup) {
    QDir().mkpath(folder);
    const auto encode = [&backup](const QVariant& value) {
        return backup.xml ? to_xml_plist(value) : to_binary_plist(value);
    };
    if (backup.manifest_db) {
        write_file(folder + QStringLiteral("/Manifest.db"), QByteArray());
    }
    if (backup.manifest_plist) {
        QVariantMap manifest{{QStringLiteral("Version"), QStringLiteral("10.0")}};
        if (backup.encrypted) {
            manifest.insert(QStringLiteral("IsEncrypted"), *backup.encrypted);
        }
        write_file(folder + QStringLiteral("/Manifest.plist"), encode(manifest));
    }
    if (!backup.info.isEmpty()) {
        write_file(folder + QStringLiteral("/Info.plist"), encode(backup.info));
    }
    if (!backup.status.isEmpty()) {
        write_file(folder + QStringLiteral("/Status.plist"), encode(backup.status));
    }
    return folder;
}

} // namespace qb::test
