#include "common/text.h"

#include <gtest/gtest.h>
#include <limits>

namespace qb {
namespace {

TEST(CountText, ThousandsSeparators) {
    const struct {
        qint64 n;
        const char* text;
    } cases[] = {
        {0, "0"},          {999, "999"},
        {1234, "1,234"},   {1234567, "1,234,567"},
        {-1000, "-1,000"}, {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_text(c.n), QString::fromLatin1(c.text)) << c.n;
    }
}

TEST(WholeNumber, DecimalTextWithSignAndSurroundingSpace) {
    constexpr qint64 MAX = std::numeric_limits<qint64>::max();
    constexpr qint64 MIN = std::numeric_limits<qint64>::min();
    const struct {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {
        {"0", 0},
        {"  42\t", 42},
        {"+7", 7},
        {"-0012", -12},
        {"9223372036854775807", MAX},
        {"-9223372036854775808", MIN},
        // Beyond 64 bits: held at the end of the range instead of wrapping around.
        {"9223372036854775808", MAX},
        {"123456789012345678901234567890", MAX},
        {"-9223372036854775809", MIN},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"12 3", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {"\u0661\u0662", std::nullopt}, // digits of another script are not ASCII digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_whole_number(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

// A cut counts characters, so a character outside the basic plane (two UTF-16 units) is kept whole or
// left out whole.
TEST(LeftCodePoints, NeverSplitsASurrogatePair) {
    const QString emoji = QStringLiteral("a\U0001F600b");
    const struct {
        qsizetype n;
        QString left;
    } cases[] = {
        {0, QString()}, {1, QStringLiteral("a")}, {2, QStringLiteral("a\U0001F600")}, {3, emoji}, {10, emoji},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(left_code_points(emoji, c.n), c.left) << c.n;
    }
    const QString lone_high = QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b");
    EXPECT_EQ(left_code_points(lone_high, 2), lone_high.left(2)) << "a lone surrogate counts as one";
}

TEST(Text, ByteSizes) {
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
        {53687091200, "50.0 GB"},
        {std::numeric_limits<qint64>::max(), "8589934592.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_gb(c.bytes), QLatin1String(c.expected)) << c.bytes.value_or(-1);
    }
}

} // namespace
} // namespace qb
