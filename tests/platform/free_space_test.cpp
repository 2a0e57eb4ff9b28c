#include "platform/free_space.h"
#include "platform/platform.h"
#include "support/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(FreeSpace, OfAMissingFolderIsThatOfItsNearestParent) {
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
