/*
 * Checks the low free-space threshold and its text form, and which folders count as minimal
 * backups: only a regular marker file directly inside the folder marks it.
 */
#include "common/text.h"
#include "minimal_backup/storage.h"
#include "support/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Storage, FiftyGigabytesMakeTheLowSpaceLine) {
    // Fifty binary gigabytes: 50 × 1073741824 = 53687091200 bytes.
    EXPECT_EQ(MIN_FREE_SPACE_BYTES, 53687091200);
    EXPECT_EQ(format_gb(MIN_FREE_SPACE_BYTES), QStringLiteral("50.0 GB"));
}

TEST(Storage, MinimalMarkerIsARegularFileAtTheTop) {
    test::TempHome home;
    const QString marked = home.file(QStringLiteral("marked"));
    test::write_file(marked + QLatin1Char('/') + MINIMAL_MARKER, "{}");
    const QString folder_marker = home.file(QStringLiteral("folder-marker"));
    QDir().mkpath(folder_marker + QLatin1Char('/') + MINIMAL_MARKER);
    const QString deeper = home.file(QStringLiteral("deeper"));
    test::write_file(deeper + QStringLiteral("/sub/") + MINIMAL_MARKER, "{}");

    EXPECT_EQ(MINIMAL_MARKER, QStringLiteral("Quillbrook-Minimal.json"));
    EXPECT_TRUE(is_minimal_backup(marked));
    // A folder carrying the marker's name does not count, and neither does a marker one level down
    // in sub.
    EXPECT_FALSE(is_minimal_backup(folder_marker));
    EXPECT_FALSE(is_minimal_backup(deeper));
    EXPECT_FALSE(is_minimal_backup(home.file(QStringLiteral("missing"))));
}

} // namespace
} // namespace qb
