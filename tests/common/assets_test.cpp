/*
 * Checks how resource files are located: find_resource walks a list of root folders in order, and
 * resource_roots puts the program folder first and the installed share folder second. The first
 * test uses made-up roots in a temporary home. The second uses the real roots and a data file from
 * the source tree.
 */
#include "common/assets.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Assets, FirstRootHoldingTheFileWins) {
    test::TempHome home;
    const QString beside = home.file(QStringLiteral("bin"));
    const QString share = home.file(QStringLiteral("share/quillbrook"));
    // The same relative path sits under both roots, so the expected result shows that the earlier
    // root wins.
    test::write_file(beside + QStringLiteral("/assets/both.json"), "beside");
    test::write_file(share + QStringLiteral("/assets/both.json"), "share");
    test::write_file(share + QStringLiteral("/assets/shared_only.pem"), "share");
    const QStringList roots{beside, share};

    struct Case {
        const char* relative;
        QString expected;
    };
    const Case cases[] = {
        {"assets/both.json", beside + QStringLiteral("/assets/both.json")},
        {"assets/shared_only.pem", share + QStringLiteral("/assets/shared_only.pem")},
        // Missing everywhere: named under the first root, for the caller's existence check.
        {"assets/missing.png", beside + QStringLiteral("/assets/missing.png")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_resource(roots, QString::fromLatin1(c.relative)), c.expected) << c.relative;
    }
    // With no roots, the result is an empty string, not a bare relative path.
    EXPECT_TRUE(find_resource({}, QStringLiteral("assets/both.json")).isEmpty()) << "nowhere to look";
}

TEST(Assets, ProgramFolderThenInstalledShareFolder) {
    const QStringList roots = resource_roots();
    const QString app_dir = QCoreApplication::applicationDirPath();
    ASSERT_GE(roots.size(), 2);
    EXPECT_EQ(roots.at(0), app_dir);
    // cleanPath resolves the "..", so the comparison is against the normalised share folder.
    EXPECT_EQ(roots.at(1), QDir::cleanPath(app_dir + QStringLiteral("/../share/quillbrook")));
    // This test build runs in place, so the source tree's data files are found as well.
    EXPECT_EQ(resource_path(QStringLiteral("assets/ios_rules.json")),
              QDir::cleanPath(test::source_dir() + QStringLiteral("/assets/ios_rules.json")));
}

} // namespace
} // namespace qb
