/*
 * Checks that _backup_path_identity gives one key for every spelling of a single backup folder: a
 * symlink to it, a "~" path and a trailing "/./". The key is the canonical path, case-folded where
 * the platform compares paths without case. A path that cannot be resolved keeps its "~"-expanded
 * form. _backup_folder_bytes adds up only the regular files inside a folder and throws Error for a
 * missing one. TempHome supplies the home directory that "~" expands into.
 */
#include "common/error.h"
#include "platform/platform.h"
#include "support/fake_backup.h"
#include "support/temp_home.h"
#include "ui/core/backup_identity.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(BackupIdentity, ResolvesLinksAndHome) {
    test::TempHome home;
    const QString folder = test::write_fake_backup(home.file(QStringLiteral("Backups/device")));
    const QString link = home.file(QStringLiteral("link-to-device"));
    // Without the link the first comparison would prove nothing, so the test stops here if it
    // cannot be made.
    ASSERT_TRUE(QFile::link(folder, link));

    const QString canonical = QFileInfo(folder).canonicalFilePath();
    EXPECT_EQ(_backup_path_identity(link), _backup_path_identity(folder));
    EXPECT_EQ(_backup_path_identity(QStringLiteral("~/Backups/device")), _backup_path_identity(folder));
    EXPECT_EQ(_backup_path_identity(folder + QStringLiteral("/./")), _backup_path_identity(folder));
    EXPECT_EQ(_backup_path_identity(folder),
              platform::path_case() == Qt::CaseInsensitive ? canonical.toCaseFolded() : canonical);
    // A folder that cannot be resolved keeps its expanded path.
    EXPECT_EQ(_backup_path_identity(QStringLiteral("~/gone"))
                  .compare(home.file(QStringLiteral("gone")), platform::path_case()),
              0);
    EXPECT_NE(_backup_path_identity(home.file(QStringLiteral("Backups/other"))),
              _backup_path_identity(folder));
    // With no backup at all there is no identity.
    EXPECT_FALSE(_backup_identity(std::nullopt));
}

TEST(BackupIdentity, FolderBytesCountRegularFilesOnly) {
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("b"));
    test::write_file(folder + QStringLiteral("/a"), QByteArray(100, 'a'));
    test::write_file(folder + QStringLiteral("/sub/b"), QByteArray(23, 'b'));
    test::write_file(folder + QStringLiteral("/.hidden"), QByteArray(7, 'c'));
    const QString outside = home.file(QStringLiteral("outside"));
    test::write_file(outside + QStringLiteral("/big"), QByteArray(5000, 'x'));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/linked-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/big"), folder + QStringLiteral("/linked-file")));

    // 130 = 100 + 23 + 7: the hidden file and the file in the subfolder count, but neither link
    // adds the 5000 bytes it points at.
    EXPECT_EQ(_backup_folder_bytes(folder), 130);
    // A missing folder is an error, not a size of 0.
    EXPECT_THROW(_backup_folder_bytes(home.file(QStringLiteral("missing"))), Error);
}

} // namespace
} // namespace qb
