/*
 * Checks the texts that describe a backup in the list and on the card, the shortened folder path
 * and the count of found backups. The kind shown as "Full backup" or "Reduced backup" is read from
 * the folder on disk: it changes once a MINIMAL_MARKER file exists there. The older-format note
 * comes from BackupInfo::format. A missing date or version is replaced by fixed wording.
 */
#include "minimal_backup/storage.h"
#include "support/fake_backup.h"
#include "support/temp_home.h"
#include "ui/core/backup_texts.h"

#include <QDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(BackupTexts, NameABackupForTheListAndTheCard) {
    test::TempHome home;
    // A real folder is needed because the kind of backup is read from it.
    const QString folder = test::write_fake_backup(home.file(QStringLiteral("b/device")));
    BackupInfo info;
    info.path = folder;
    info.device_name = QStringLiteral("Dana's iPhone");
    info.ios_version = QStringLiteral("17.4");
    info.last_backup = QStringLiteral("2024-03-05 04:07 PM");
    info.encrypted = true;

    // The list text puts the name on the first line and the date, encryption and kind on the
    // second, joined by bullets; it shows no version.
    EXPECT_EQ(_backup_list_text(info),
              QStringLiteral("Dana's iPhone\n2024-03-05 04:07 PM \u2022 Encrypted \u2022 Full backup"));
    // The summary joins the same facts with " - " and adds "iOS " and the version after the name.
    EXPECT_EQ(_backup_summary_line(info),
              QStringLiteral("Dana's iPhone - iOS 17.4 - 2024-03-05 04:07 PM - Encrypted - Full backup"));

    // Without a date or a version, and once the folder carries the minimal-backup marker.
    info.last_backup.clear();
    info.ios_version.clear();
    info.encrypted = false;
    // The marker's mere presence turns "Full backup" into "Reduced backup".
    test::write_file(folder + QLatin1Char('/') + MINIMAL_MARKER, "{}");
    EXPECT_EQ(
        _backup_list_text(info),
        QStringLiteral("Dana's iPhone\nBackup date unavailable \u2022 Unencrypted \u2022 Reduced backup"));
    EXPECT_EQ(_backup_summary_line(info),
              QStringLiteral("Dana's iPhone - iOS Unknown - Backup date unavailable - "
                             "Unencrypted - Reduced backup"));

    // A backup of iOS 9 or earlier says so on both.
    info.ios_version = QStringLiteral("9.3.6");
    // With the Mbdb format the list text gains a fourth part naming the version and the older
    // format, and the summary adds the same note after the version.
    info.format = BackupFormat::Mbdb;
    EXPECT_EQ(
        _backup_list_text(info),
        QStringLiteral("Dana's iPhone\nBackup date unavailable \u2022 Unencrypted \u2022 Reduced backup "
                       "\u2022 iOS 9.3.6 (older backup format)"));
    EXPECT_EQ(_backup_summary_line(info),
              QStringLiteral("Dana's iPhone - iOS 9.3.6 (older backup format) - Backup date unavailable - "
                             "Unencrypted - Reduced backup"));
}

TEST(BackupTexts, ShortPathKeepsTheLastThreeParts) {
    // Results use the native separator, so expected strings are built from it rather than written
    // with "/".
    const QString sep = QDir::separator();
    const QString dots = QStringLiteral("\u2026") + sep;
    struct Case {
        QString path;
        QString expected;
    };
    // Longer paths keep only their last three parts behind "…" and a separator. For example, the
    // seven-part Windows path becomes "…" + "MobileSync", "Backup" and "device-id". Paths of three
    // parts or fewer, counting a root such as "/" or "C:", are returned whole with native
    // separators.
    const Case cases[] = {
        {QStringLiteral("C:/Users/User/Apple/MobileSync/Backup/device-id"),
         dots + QStringLiteral("MobileSync") + sep + QStringLiteral("Backup") + sep +
             QStringLiteral("device-id")},
        {QStringLiteral("/home/u/Backup/device-id"),
         dots + QStringLiteral("u") + sep + QStringLiteral("Backup") + sep + QStringLiteral("device-id")},
        // The root counts as a part: three parts are shown whole.
        {QStringLiteral("/Backup/device-id"), QDir::toNativeSeparators(QStringLiteral("/Backup/device-id"))},
        {QStringLiteral("C:/Backup/device-id"),
         QDir::toNativeSeparators(QStringLiteral("C:/Backup/device-id"))},
        {QStringLiteral("relative/two"), QDir::toNativeSeparators(QStringLiteral("relative/two"))},
    };
    for (const Case& c : cases) {
        // The input path is printed with any failure so the failing case can be told apart.
        EXPECT_EQ(_short_backup_path(c.path), c.expected) << c.path.toStdString();
    }
}

TEST(BackupTexts, CountTextIsSingularOnlyForOne) {
    EXPECT_EQ(_backup_count_text(0), QStringLiteral("Found 0 local backups"));
    EXPECT_EQ(_backup_count_text(1), QStringLiteral("Found 1 local backup"));
    EXPECT_EQ(_backup_count_text(2), QStringLiteral("Found 2 local backups"));
    // A negative count is shown as 0, in the plural.
    EXPECT_EQ(_backup_count_text(-4), QStringLiteral("Found 0 local backups"));
}

} // namespace
} // namespace qb
