/*
 * Checks BackupSession, which holds the chosen backup, the loaded conversation list
 * (LoadedDataset) and a remembered backup password with the device id it belongs to. The first
 * test hooks lambdas to backup_changed and dataset_changed that log what the session holds at each
 * signal. The order of those entries is then compared against the calls made.
 */
#include "../messages_backup.h"
#include "backup/discovery.h"
#include "support/temp_home.h"
#include "ui/core/backup_identity.h"
#include "ui/core/backup_session.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Observers hear of every change of the backup and of the loaded list, and see the new value when they
// do; dropping the list lets go of its workspace.
TEST(BackupSession, TellsItsObserversOfEachChange) {
    test::TempHome home;
    const std::optional<BackupInfo> backup =
        inspect_backup(test::write_messages_backup(home.file(QStringLiteral("backup"))));
    ASSERT_TRUE(backup);

    BackupSession session;
    QStringList heard;
    QObject::connect(&session, &BackupSession::backup_changed, [&] {
        heard << (session.backup() ? QStringLiteral("backup ") + session.backup()->path
                                   : QStringLiteral("no backup"));
    });
    QObject::connect(&session, &BackupSession::dataset_changed, [&] {
        heard << (session.dataset() ? QStringLiteral("list ") + session.dataset()->identity()
                                    : QStringLiteral("no list"));
    });
    // Until a list is set there is nothing loaded to name.
    EXPECT_FALSE(session.loaded_backup_identity());

    session.set_backup(backup);
    auto dataset =
        LoadedDataset::load(*backup, std::nullopt, JobWorkspace(QStringLiteral("conversation-list")), {});
    const QString workspace = dataset->workspace();
    session.set_dataset(dataset);
    session.set_dataset(dataset); // the same list again is no change
    // Dropping the local reference leaves the session as the only holder of the list.
    dataset.reset();
    // The loaded identity follows the list's backup and matches the path identity of the backup
    // folder.
    EXPECT_EQ(session.loaded_backup_identity(), _backup_path_identity(backup->path));
    EXPECT_TRUE(QFileInfo(workspace).isDir()) << "the session holds the list";

    session.set_dataset(nullptr);
    session.set_backup(std::nullopt);
    // Once the session lets go of the list, its workspace directory is removed.
    EXPECT_FALSE(QFileInfo::exists(workspace));
    EXPECT_FALSE(session.loaded_backup_identity());
    // Exactly four entries, in call order; the repeated set_dataset adds none. The list's identity
    // equals the backup's path identity.
    EXPECT_EQ(heard, (QStringList{QStringLiteral("backup ") + backup->path,
                                  QStringLiteral("list ") + _backup_path_identity(backup->path),
                                  QStringLiteral("no list"), QStringLiteral("no backup")}));
}

// The password and its device id are stored and cleared together; a space in the password is kept
// as given.
TEST(BackupSession, ForgetsThePasswordWithItsPhone) {
    BackupSession session;
    session.remember_backup_password(QStringLiteral("pa ss"), QStringLiteral("00008030-A"));
    EXPECT_EQ(session.backup_password(), QStringLiteral("pa ss"));
    EXPECT_EQ(session.password_udid(), QStringLiteral("00008030-A"));
    session.forget_backup_password();
    EXPECT_TRUE(session.backup_password().isEmpty());
    EXPECT_TRUE(session.password_udid().isEmpty());
}

} // namespace
} // namespace qb
