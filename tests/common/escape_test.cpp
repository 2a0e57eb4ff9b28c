#include "common/escape.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(EscapeControlCharacters, EscapesWhatCouldRepaintOrReorderAndKeepsTheRest) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC")},
        {QString::fromUtf8("Caf\u00e9 \U0001F600 \u4e2d"), QString::fromUtf8("Caf\u00e9 \U0001F600 \u4e2d")},
        {QStringLiteral("a\x1b[2Jb"), QStringLiteral("a\\x1b[2Jb")},
        {QString(QStringLiteral("x\0y")), QStringLiteral("x\\x00y")},
        {QStringLiteral("\r\n\t"), QStringLiteral("\\x0d\\x0a\\x09")},
        {QString(QChar(0x7F)) + QChar(0x9B), QStringLiteral("\\x7f\\x9b")},
        {QString(QChar(0x202E)) + QStringLiteral("gpj.exe") + QChar(0x2028),
         QStringLiteral("\\u202egpj.exe\\u2028")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_control_characters(c.in), c.out) << c.out.toStdString();
    }
}

} // namespace
} // namespace qb
