/*
 * Tests the platform layer against a temporary home. It covers tilde expansion, application-data
 * folders read from environment variables with a fallback under the home, and probing processes by
 * id. It also covers drive-root parsing of Windows-style paths, drive type and free space, and,
 * off Windows, pinning the local time zone through TZ. The zone test saves TZ first and puts it
 * back at the end, so later tests see the environment they started with.
 */
#include "common/error.h"
#include "platform/platform.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace qb::platform {
namespace {

TEST(Platform, ExpandsLeadingTildeOnly) {
    test::TempHome home;
    EXPECT_EQ(expand_user(QStringLiteral("~")), home.path());
    EXPECT_EQ(expand_user(QStringLiteral("~/Documents")), home.path() + QStringLiteral("/Documents"));
    // Only a bare tilde or a tilde followed by a slash is expanded; a named user's tilde and a
    // tilde inside the path stay as written.
    EXPECT_EQ(expand_user(QStringLiteral("~other/x")), QStringLiteral("~other/x"));
    EXPECT_EQ(expand_user(QStringLiteral("/a/~/b")), QStringLiteral("/a/~/b"));
}

TEST(Platform, AppDataRolesUseEnvironmentThenDataHome) {
    test::TempHome home;
    home.set_env("LOCALAPPDATA", QStringLiteral("/tmp/local-x"));
    // APPDATA set but empty falls back to the data-home location instead of yielding an empty
    // path.
    home.set_env("APPDATA", QStringLiteral(""));
    EXPECT_EQ(local_appdata_dir(), QStringLiteral("/tmp/local-x"));
    EXPECT_EQ(appdata_dir(), home.file(QStringLiteral(".local/share")));
    home.set_env("XDG_DATA_HOME", std::nullopt);
    home.set_env("LOCALAPPDATA", std::nullopt);
    // With XDG_DATA_HOME and LOCALAPPDATA both unset, the fallback is still .local/share under the
    // home path.
    EXPECT_EQ(local_appdata_dir(), home.path() + QStringLiteral("/.local/share"));
}

TEST(Platform, ProcessProbe) {
    EXPECT_TRUE(process_running(current_pid()));
    // Ids 0 and -4 must report not running.
    EXPECT_FALSE(process_running(0));
    EXPECT_FALSE(process_running(-4));
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const qint64 pid = child.processId();
    EXPECT_TRUE(process_running(pid));
    child.kill();
    // Waiting for the finish reaps the killed child, so its id no longer names a process when
    // probed.
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_FALSE(process_running(pid)) << "a reaped child no longer runs";
    EXPECT_TRUE(process_running(1)) << "init exists; permission denied still counts as running";
}

TEST(Platform, DriveRootOnlyForPathsThatNameTheirDrive) {
    const struct {
        const char* path;
        std::optional<QString> root;
    } cases[] = {
        {"C:/Backups", QStringLiteral("C:\\")},
        {"d:\\Quillbrook Backups", QStringLiteral("D:\\")},
        {"E:/", QStringLiteral("E:\\")},
        {"Backups", std::nullopt},
        {"/Backups", std::nullopt},
        {"\\Backups", std::nullopt},
        {"C:Backups", std::nullopt},
        {"C:", std::nullopt},
        {"//server/share/Backups", std::nullopt},
        {"1:/Backups", std::nullopt},
        {"", std::nullopt},
    };
    // Only a letter, a colon and a slash or backslash yield a root, upper-cased and ending in a
    // backslash; drive-relative, bare, UNC, digit and empty paths give none.
    for (const auto& c : cases) {
        EXPECT_EQ(drive_root(QString::fromUtf8(c.path)), c.root) << c.path;
    }
}

TEST(Platform, DriveTypeAndFreeSpace) {
    test::TempHome home;
    // The test expects type 3 for a UNC share path on every platform it runs on.
    EXPECT_EQ(windows_drive_type(QStringLiteral("\\\\server\\share")), 3);
    EXPECT_GT(volume_free_bytes(home.path()), 0u);
}

#ifndef Q_OS_WIN
// The zone read once is the zone the system has: a local time is the same before and after, and a TZ
// the user set is kept.
TEST(Platform, LocalZoneReadOnceIsTheSystemsZone) {
    const std::optional<QByteArray> saved =
        qEnvironmentVariableIsSet("TZ") ? std::optional<QByteArray>(qgetenv("TZ")) : std::nullopt;
    const auto local_text = [] {
        QStringList texts;
        for (const qint64 seconds : {0LL, 1710000000LL, 1720000000LL, 1735000000LL}) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
            texts << local.toString(Qt::ISODate) + u' ' + local.timeZoneAbbreviation();
        }
        return texts;
    };

    // Clearing TZ first makes before the rendering under the system's own zone, which
    // read_local_zone_once must leave unchanged.
    qunsetenv("TZ");
    const QStringList before = local_text();
    read_local_zone_once();
    if (QFile::exists(QStringLiteral("/etc/localtime"))) {
        EXPECT_EQ(qgetenv("TZ"), QByteArray(":/etc/localtime"));
    }
    EXPECT_EQ(local_text(), before);

    qputenv("TZ", "America/New_York");
    read_local_zone_once();
    EXPECT_EQ(qgetenv("TZ"), QByteArray("America/New_York"));

    if (saved) {
        qputenv("TZ", *saved);
    } else {
        qunsetenv("TZ");
    }
}
#endif

} // namespace
} // namespace qb::platform
