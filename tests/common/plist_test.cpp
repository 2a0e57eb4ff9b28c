/*
 * Exercises the property-list reader and writers. Values built by sample() are written in binary
 * and XML form and must parse back with their types intact. Truncated, non-plist, NUL-carrying,
 * cyclic, deeply nested or exponentially shared input must give an empty optional without
 * crashing. read_plist_dict must give an empty map for anything but a readable dictionary within
 * its size limit.
 */
#include "common/plist.h"
#include "support/nested_plist.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Holds one value of each kind the reader must keep: a boolean, a UID, text beyond Latin-1 with an
// emoji, negative and 40-bit integers, a real, data with NUL and 0xFF bytes, a UTC date, and an
// array holding a nested dictionary.
QVariantMap sample() {
    QVariantMap inner;
    inner.insert(QStringLiteral("flag"), true);
    inner.insert(QStringLiteral("uid"), QVariant::fromValue(PlistUid{7}));
    QVariantMap map;
    map.insert(QStringLiteral("Device Name"), QStringLiteral("Ana’s iPhone 🙂"));
    map.insert(QStringLiteral("count"), qint64(-5));
    map.insert(QStringLiteral("big"), qint64(1) << 40);
    map.insert(QStringLiteral("ratio"), 0.25);
    map.insert(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
    map.insert(QStringLiteral("when"), QDateTime(QDate(2024, 3, 5), QTime(19, 5, 0), QTimeZone::utc()));
    map.insert(QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(2), inner});
    return map;
}

TEST(Plist, BinaryAndXmlRoundTripKeepEveryType) {
    for (const QByteArray& bytes : {to_binary_plist(sample()), to_xml_plist(sample())}) {
        auto parsed = parse_plist(bytes);
        ASSERT_TRUE(parsed.has_value());
        const QVariantMap map = parsed->toMap();
        EXPECT_EQ(map.value(QStringLiteral("Device Name")).toString(), QStringLiteral("Ana’s iPhone 🙂"));
        EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), -5);
        EXPECT_EQ(map.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
        EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 0.25);
        EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01\xff", 3));
        // Both sides are compared in UTC, so only the moment in time must match, not the zone the
        // date comes back in.
        EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime().toUTC(),
                  QDateTime(QDate(2024, 3, 5), QTime(19, 5, 0), QTimeZone::utc()));
        const QVariantList list = map.value(QStringLiteral("list")).toList();
        ASSERT_EQ(list.size(), 3);
        EXPECT_EQ(list.at(2).toMap().value(QStringLiteral("uid")).value<PlistUid>().value, 7u);
        EXPECT_TRUE(list.at(2).toMap().value(QStringLiteral("flag")).toBool());
    }
}

TEST(Plist, DamagedInputGivesNothing) {
    const QByteArray binary = to_binary_plist(sample());
    // The inputs are empty bytes, plain text, the first half of a valid binary plist, a bare
    // "bplist00" header, and an XML document cut off inside a key.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("not a plist"), binary.left(binary.size() / 2), QByteArray("bplist00"),
          QByteArray("<?xml version=\"1.0\"?><plist><dict><key>")}) {
        EXPECT_FALSE(parse_plist(bytes).has_value()) << bytes.toHex().toStdString();
    }
}

// The binary format can carry a NUL inside a string or key, which the plist library would answer by
// aborting the process.
TEST(Plist, BinaryStringsWithNulAreRefused) {
    const QByteArray value = to_binary_plist(QVariantMap{{QStringLiteral("k"), QStringLiteral("aXb")}});
    const QByteArray key = to_binary_plist(QVariantMap{{QStringLiteral("kXy"), 1}});
    const QByteArray wide =
        to_binary_plist(QVariantMap{{QStringLiteral("k"), QStringLiteral("\u00e9X\u00e9")}});
    QByteArray nul_value = value;
    // The marker X is found in the written bytes and overwritten with NUL; in these two files the
    // text is ASCII and stored one byte per character.
    nul_value[value.indexOf("aXb") + 1] = '\0';
    QByteArray nul_key = key;
    nul_key[key.indexOf("kXy") + 1] = '\0';
    QByteArray nul_wide = wide;
    // Non-ASCII text is stored as big-endian UTF-16 in the binary format, so X appears as the
    // bytes 00 58; x points at the 00, and x + 1 at the 58, which becomes NUL.
    const qsizetype x = wide.indexOf(QByteArray("\0X", 2));
    ASSERT_GE(x, 0);
    nul_wide[x + 1] = '\0';
    for (const QByteArray& bytes : {nul_value, nul_key, nul_wide}) {
        EXPECT_FALSE(parse_plist(bytes).has_value());
    }
    // The untouched files still parse, so the refusals above come from the NUL alone.
    EXPECT_EQ(parse_plist(wide)->toMap().value(QStringLiteral("k")).toString(),
              QStringLiteral("\u00e9X\u00e9"));
    EXPECT_EQ(parse_plist(value)->toMap().value(QStringLiteral("k")).toString(), QStringLiteral("aXb"));
}

// Nesting far beyond anything a device writes is refused before the plist library, which recurses over
// it, ever sees the bytes; nesting a real file could have still parses.
TEST(Plist, DeepNestingIsRefusedWithoutCrashing) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool parses;
        // This is the number of nested single-element lists found by following the first element
        // down from the top; it stays 0 for cases that must fail.
        int depth = 0; // of a list that parses
    } cases[] = {
        {"binary, 200000 levels", test::nested_binary_plist(200000), false},
        {"xml, 200000 levels", test::nested_xml_plist(200000), false},
        {"binary, 300 levels", test::nested_binary_plist(300), false},
        {"xml, 300 levels", test::nested_xml_plist(300), false},
        {"binary cycle", test::cyclic_binary_plist(), false},
        // 2^40 nodes once read, from under 500 bytes; sharing on a modest scale still reads.
        {"binary, 40 levels each referring twice", test::doubling_binary_plist(40), false},
        {"binary, 10 levels each referring twice", test::doubling_binary_plist(10), true, 10},
        {"binary, 100 levels", test::nested_binary_plist(100), true, 100},
        {"xml, 100 levels", test::nested_xml_plist(100), true, 100},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_plist(c.bytes);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
        if (parsed) {
            int depth = 0;
            // The walk follows only the first branch, so the 10-level doubling plist counts 10,
            // not 2^10.
            for (QVariant value = *parsed;
                 value.typeId() == QMetaType::QVariantList && !value.toList().isEmpty();
                 value = value.toList().front()) {
                ++depth;
            }
            EXPECT_EQ(depth, c.depth) << c.name;
        }
    }
    // Comments, character data and quoted ">" do not count as nesting.
    const QByteArray xml(
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x \"y\">]><plist version=\"1>0\">"
        "<!-- <array><array> --><dict><key><![CDATA[<array>]]></key><string>a</string></dict>"
        "</plist>");
    ASSERT_TRUE(parse_plist(xml).has_value());
    // The CDATA section comes back as the literal key text "<array>".
    EXPECT_EQ(parse_plist(xml)->toMap().value(QStringLiteral("<array>")).toString(), QStringLiteral("a"));
}

TEST(Plist, ReadDictFallsBackToEmptyMap) {
    test::TempHome home;
    const QString good = home.file(QStringLiteral("good.plist"));
    const QString array = home.file(QStringLiteral("array.plist"));
    const QString broken = home.file(QStringLiteral("broken.plist"));
    test::write_file(good, to_xml_plist(sample()));
    // A valid plist whose top level is an array rather than a dictionary, so the dictionary reader
    // gives it nothing.
    test::write_file(array, to_binary_plist(QVariantList{qint64(1)}));
    test::write_file(broken, QByteArray("bplist00garbage"));

    EXPECT_EQ(read_plist_dict(good).value(QStringLiteral("count")).toLongLong(), -5);
    EXPECT_TRUE(read_plist_dict(array).isEmpty());
    EXPECT_TRUE(read_plist_dict(broken).isEmpty());
    EXPECT_TRUE(read_plist_dict(home.file(QStringLiteral("missing.plist"))).isEmpty());
    // The second argument is the size limit; the XML form of sample() is well over 10 bytes, so
    // even the good file reads as empty.
    EXPECT_TRUE(read_plist_dict(good, 10).isEmpty()) << "files above the size limit are not read";
}

} // namespace
} // namespace qb
