/*
 * Exercises the file helpers: atomic writes that replace a file whole or leave it alone,
 * conversion of paths to and from the file system, writing on after a short write, reads with a
 * size limit, and tree removal that deletes symbolic links without following them. Each test works
 * in its own temporary home, so leftover temporary files can be counted.
 */
#include "common/error.h"
#include "common/fs.h"
#include "support/filling_device.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Fs, AtomicWriteReplacesWholeFileOrNothing) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("a.txt"));
    write_file_atomic(path, "first");
    write_file_atomic(path, "second");
    EXPECT_EQ(test::read_file(path), QByteArray("second"));
    // The parent folder does not exist, so the write throws Error; the count below then shows no
    // temporary file was left behind.
    EXPECT_THROW(write_file_atomic(home.file(QStringLiteral("missing/dir/a.txt")), "x"), Error);
    // QDir::Hidden is included so that a hidden temporary file would be counted too.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary left behind";
}

TEST(Fs, AtomicFileKeepsTheOldContentUntilCommitted) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("report.txt"));
    write_file_atomic(path, "old");
    const QFileDevice::Permissions mode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, mode));
    {
        // The block ends without commit, so the bytes written must be thrown away when the object
        // is destroyed.
        AtomicFile file(path, AtomicFile::Durability::Flushed);
        file.write(QByteArray("new, but abandoned"));
        EXPECT_EQ(test::read_file(path), QByteArray("old")) << "nothing reaches the file before commit";
    }
    EXPECT_EQ(test::read_file(path), QByteArray("old"));
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary left behind";

    // This file is made without a durability argument; commit alone must still put the new content
    // in place.
    AtomicFile file(path);
    file.write(QByteArray("new"));
    file.commit();
    EXPECT_EQ(test::read_file(path), QByteArray("new"));
    // mode is ReadOwner 0x4000, WriteOwner 0x2000 and ReadGroup 0x0040, so 0x6040; an exact match
    // after masking means no bit was added or lost.
    const QFileDevice::Permissions owner_group_other(0x7077); // the user bits repeat the owner's
    EXPECT_EQ(QFileInfo(path).permissions() & owner_group_other, mode)
        << "a replaced file keeps its permissions";
}

TEST(Fs, FileSystemPathsKeepEveryName) {
    for (const QString& name : {QStringLiteral("plain.txt"), QStringLiteral("caf\u00e9 \u65e5\u672c.txt"),
                                QStringLiteral("emoji \U0001F600")}) {
        const QString path = QStringLiteral("/tmp/x/") + name;
        // Accented, CJK and astral-plane names must survive the round trip through the native
        // encoding unchanged.
        EXPECT_EQ(from_fs_path(fs_path(path)), path);
    }
}

// A full disk takes part of a write silently; writing on is what brings out the system's reason.
TEST(Fs, WriteAllGoesOnAfterAShortWriteUntilTheReasonShows) {
    test::FillingDevice roomy(100);
    // With room for 100 bytes, all 25 are written and write_all reports success.
    EXPECT_TRUE(write_all(roomy, QByteArray(25, 'x')));
    EXPECT_EQ(roomy.written().size(), 25);
    test::FillingDevice full(10);
    // Only 10 of the 25 bytes fit, so write_all returns false, the device holds the first 10
    // bytes, and its error string gives the reason.
    EXPECT_FALSE(write_all(full, QByteArray(25, 'x')));
    EXPECT_EQ(full.written(), QByteArray(10, 'x'));
    EXPECT_EQ(full.errorString(), QStringLiteral("No space left on device"));
}

TEST(Fs, BoundedReadsTellTooLargeFromUnreadable) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("record"));
    test::write_file(path, "12345");
    const struct {
        qint64 limit;
        BoundedRead::Status status;
        QByteArray bytes;
    } cases[] = {
        {5, BoundedRead::Status::Read, "12345"},
        {100, BoundedRead::Status::Read, "12345"},
        {4, BoundedRead::Status::TooLarge, {}},
        {0, BoundedRead::Status::TooLarge, {}},
    };
    for (const auto& c : cases) {
        const BoundedRead read = read_file_bounded(path, c.limit);
        EXPECT_EQ(read.status, c.status) << c.limit;
        EXPECT_EQ(read.bytes, c.bytes) << c.limit;
    }
    // A missing file is Unreadable and carries an error text, so callers can tell it apart from
    // TooLarge.
    const BoundedRead missing = read_file_bounded(home.file(QStringLiteral("missing")), 100);
    EXPECT_EQ(missing.status, BoundedRead::Status::Unreadable);
    EXPECT_FALSE(missing.error.isEmpty());
}

TEST(Fs, RemoveTreeRemovesLinksWithoutFollowingThem) {
    test::TempHome home;
    const QString target = home.file(QStringLiteral("keep"));
    test::write_file(target + QStringLiteral("/precious.txt"), "data");
    const QString tree = home.file(QStringLiteral("tree"));
    test::write_file(tree + QStringLiteral("/sub/file.txt"), "x");
    // Links to the kept folder sit both inside the tree and at the top level, where the link
    // itself is the argument.
    ASSERT_TRUE(QFile::link(target, tree + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(target, home.file(QStringLiteral("toplink"))));

    EXPECT_TRUE(remove_tree(tree));
    // Removing a path that is itself a link removes only the link; precious.txt under the target
    // must survive both calls.
    EXPECT_TRUE(remove_tree(home.file(QStringLiteral("toplink"))));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/precious.txt")));
}

} // namespace
} // namespace qb
