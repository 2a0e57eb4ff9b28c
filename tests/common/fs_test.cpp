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
    EXPECT_THROW(write_file_atomic(home.file(QStringLiteral("missing/dir/a.txt")), "x"), Error);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary left behind";
}

// A full disk takes part of a write silently; writing on is what brings out the system's reason.
TEST(Fs, WriteAllGoesOnAfterAShortWriteUntilTheReasonShows) {
    test::FillingDevice roomy(100);
    EXPECT_TRUE(write_all(roomy, QByteArray(25, 'x')));
    EXPECT_EQ(roomy.written().size(), 25);
    test::FillingDevice full(10);
    EXPECT_FALSE(write_all(full, QByteArray(25, 'x')));
    EXPECT_EQ(full.written(), QByteArray(10, 'x'));
    EXPECT_EQ(full.errorString(), QStringLiteral("No space left on device"));
}

TEST(Fs, RemoveTreeRemovesLinksWithoutFollowingThem) {
    test::TempHome home;
    const QString target = home.file(QStringLiteral("keep"));
    test::write_file(target + QStringLiteral("/precious.txt"), "data");
    const QString tree = home.file(QStringLiteral("tree"));
    test::write_file(tree + QStringLiteral("/sub/file.txt"), "x");
    ASSERT_TRUE(QFile::link(target, tree + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(target, home.file(QStringLiteral("toplink"))));

    EXPECT_TRUE(remove_tree(tree));
    EXPECT_TRUE(remove_tree(home.file(QStringLiteral("toplink"))));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/precious.txt")));
}

} // namespace
} // namespace qb
