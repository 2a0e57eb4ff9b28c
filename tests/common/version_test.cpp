/*
 * Checks version_tuple and compare_versions. version_tuple keeps up to four numeric runs from a
 * version string, skipping letters and giving {0} for empty text. compare_versions sorts a shorter
 * tuple before a longer one with the same start, and a number too large for 64 bits still compares
 * greater than 1.
 */
#include "common/version.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Version, TuplesAndComparison) {
    EXPECT_EQ(version_tuple(QStringLiteral("1.0.0")), (std::vector<quint64>{1, 0, 0}));
    EXPECT_EQ(version_tuple(QStringLiteral("2.1b3")), (std::vector<quint64>{2, 1, 3}));
    EXPECT_EQ(version_tuple(QString()), (std::vector<quint64>{0}));
    EXPECT_EQ(version_tuple(QStringLiteral("v1.2.3.4.5")), (std::vector<quint64>{1, 2, 3, 4}));
    EXPECT_LT(compare_versions(QStringLiteral("1.0"), QStringLiteral("1.0.0")), 0);
    EXPECT_GT(compare_versions(QStringLiteral("10.0"), QStringLiteral("9.9")), 0);
    EXPECT_EQ(compare_versions(QStringLiteral("1.1"), QStringLiteral("1.1")), 0);
    EXPECT_LT(compare_versions(QStringLiteral("1.0.0"), QStringLiteral("1.1")), 0);
    EXPECT_GT(compare_versions(QStringLiteral("99999999999999999999999"), QStringLiteral("1")), 0);
}

} // namespace
} // namespace qb
