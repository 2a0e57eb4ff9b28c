#include "minimal_backup/storage.h"
#include "platform/platform.h"
#include "support/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Storage, SizeTexts) {
    const struct {
        std::optional<qint64> bytes;
        const char* expected;
    } cases[] = {
        {std::nullopt, "0 B"},
        {0, "0 B"},
        {-5, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},       // 1.25 exactly: halfway goes to the even digit
        {1792, "1.8 KB"},       // 1.75 exactly
        {1048575, "1024.0 KB"}, // the unit is chosen before rounding
        {1048576, "1.0 MB"},
        {5242880, "5.0 MB"},
        {10485759, "10.0 MB"}, // just below 10 MB keeps its decimal
        {10485760, "10 MB"},
        {15728640, "15 MB"},
        {11010048, "10 MB"}, // 10.5 exactly
        {12058624, "12 MB"}, // 11.5 exactly
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {1342177280, "1.2 GB"}, // 1.25 exactly
        {1879048192, "1.8 GB"}, // 1.75 exactly
        {MIN_FREE_SPACE_BYTES, "50.0 GB"},
        {std::numeric_limits<qint64>::max(), "8589934592.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_gb(c.bytes), QLatin1String(c.expected)) << c.bytes.value_or(-1);
    }
    EXPECT_EQ(MIN_FREE_SPACE_BYTES, 53687091200);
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
    EXPECT_FALSE(is_minimal_backup(folder_marker));
    EXPECT_FALSE(is_minimal_backup(deeper));
    EXPECT_FALSE(is_minimal_backup(home.file(QStringLiteral("missing"))));
}

TEST(Storage, FreeSpaceOfAMissingFolderIsThatOfItsNearestParent) {
    test::TempHome home;
    // Free space moves while other programs write; the two readings only need to agree roughly.
    const qint64 tolerance = 256LL * 1024 * 1024;
    const auto home_free = static_cast<qint64>(platform::volume_free_bytes(home.path()));
    EXPECT_NEAR(double(free_space_bytes(home.file(QStringLiteral("not/made/yet")))), double(home_free),
                double(tolerance));
    EXPECT_NEAR(double(free_space_bytes(QStringLiteral("~/not/made/yet"))), double(home_free),
                double(tolerance));
    EXPECT_FALSE(QDir(home.file(QStringLiteral("not"))).exists());
}

} // namespace
} // namespace qb
