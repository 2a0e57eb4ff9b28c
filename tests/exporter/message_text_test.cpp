#include "common/sqlite.h"
#include "exporter/message_text.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace qb {
namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// "streamtyped", filler, "NSString", then the given tail.
QByteArray body_with(const QByteArray& tail) {
    return hex("040b") + "streamtyped" + hex("81e8038401408484840c") + "NSString" + tail;
}

// A tail whose start positions hold no usable length, so only the fallback can find text.
const QByteArray NO_LENGTH = QByteArray::fromHex("01ff808080808001");

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TEST(DecodeAttributedBody, RealMessagesBlobsGiveTheirText) {
    QB_REALDATA_OR_SKIP(dir, "ReagentX-crabstep/src/test_data");
    const QString obj = u("\xEF\xBF\xBC"); // U+FFFC, where an attachment sits in the text
    struct Case {
        const char* file;
        QString text;
    };
    const std::vector<Case> cases = {
        {"0123456789", u("0123456789")},
        {"Address", u("1 Apple Park Way, Cupertino, CA 95014")},
        {"AppMessage", obj},
        {"Arabic", u("أهلاً بالعالم")},
        {"Array", u("A single ChatGPT instance takes 5MW of power to run")},
        {"AttachmentI16", obj},
        {"AttributedBodyTextOnly", u("Noter test")},
        {"AttributedBodyTextOnly2", u("Test 3")},
        {"Blank", QString()},
        {"Code", u("000123 is your security code. Don't share your code.")},
        {"Currency", u("Money: $1234.56, £20, 100 USD")},
        {"CurrencyTemperatureVolumeWeight", u("$100\n\n75℉\n\n1L of water\n\n225lbs")},
        {"Date", u("Hi. Right now or tomorrow?")},
        {"EditedWithFormatting", u("Test")},
        {"Email", u("asdfghjklq@gmail.com might work")},
        {"EmojiBoldUnderline", u("🅱️Bold_Underline")},
        // Declares 157 bytes but only 17 follow: the length is refused and the readable run is taken.
        {"ExtraData", u("This is parsing")},
        {"Flight", u("AS 1111")},
        {"Formatted", u("Big small")},
        {"HugeWithRefs", u("{294.275, 313.361}")},
        {"Mention", u("Test Dad")},
        {"MultiAttachment", obj.repeated(19)},
        {"MultiPart", obj + u("test 1") + obj + u("test 2 ") + obj + u("test 3")},
        {"OverlappingFormat", u("8:00 pm")},
        {"PhoneNumber", u("What about 0000000000")},
        {"StyledLink", u("https://github.com/ReagentX/imessage-exporter/discussions/553")},
        {"TextEffects", u("Big small shake nod explode ripple bloom jitter")},
        {"TextStyles", u("Bold underline italic strikethrough all four")},
        {"TextStylesMixed", u("Underline normal jitter normal")},
        {"TextStylesSingleRange", u("Everything")},
        {"Tracking", u("1Z999AA10123456784")},
        {"Transcription", obj},
        {"URL", u("https://github.com/ReagentX/Logria")},
        {"URLMessage", u("https://twitter.com/xxxxxxxxx/status/0000223300009216128")},
        {"WeirdText", u("𝖍𝖊𝖑𝖑𝖔 𝖜𝖔𝖗𝖑𝖉")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_attributed_body(read_all(dir + u'/' + QLatin1String(c.file))), c.text) << c.file;
    }

    // Texts known by their length and beginning.
    struct Prefix {
        const char* file;
        qsizetype code_points;
        QString start;
    };
    const std::vector<Prefix> prefixes = {
        {"35123", 96, u("0123456789\nBold Italics Underline Strikethrough")},
        {"AppleMusicLyrics", 145, u("https://music.apple.com/")},
        {"Attachment", 78, obj + u("This is how the notes look")},
        {"CustomTapback", 76, u("Reacted with a sticker to “")},
        {"LongMessage", 2359, u("Sed nibh velit, sodales et facilisis ut")},
        {"MultiPartWithDeleted", 60, u("From arbitrary byte stream:\r") + obj},
    };
    for (const Prefix& c : prefixes) {
        const QString text = decode_attributed_body(read_all(dir + u'/' + QLatin1String(c.file)));
        EXPECT_EQ(text.toUcs4().size(), c.code_points) << c.file;
        EXPECT_TRUE(text.startsWith(c.start)) << c.file << ": " << text.left(60).toStdString();
    }

    // Every blob of the folder, the archives of other Foundation classes included, decodes without
    // failing (these have no message text to compare with).
    const QDir foundation(dir + QStringLiteral("/foundation"));
    for (const QString& name : foundation.entryList(QDir::Files)) {
        (void)decode_attributed_body(read_all(foundation.filePath(name)));
    }
    EXPECT_EQ(decode_attributed_body(read_all(foundation.filePath(QStringLiteral("NSAttributedString")))),
              u("Hello, world"));
}

// Every message of a real iOS 13 database and a real macOS database carries its text also as an
// archived body; the two must agree (except where the sample's author edited only the text column).
TEST(DecodeAttributedBody, AgreesWithTheTextColumnOfRealDatabases) {
    struct Sample {
        const char* file;
        int rows;
        QSet<qint64> edited;
    };
    const std::vector<Sample> samples = {
        {"amandawills-CS426-iphone-sms-forensics/sms.db", 105, {}},
        {"log2timeline-plaso/test_data/sqlite/imessage_chat.db", 10, {6, 10}},
    };
    for (const Sample& sample : samples) {
        const QString source = test::realdata_file(QString::fromLatin1(sample.file));
        if (source.isEmpty()) {
            GTEST_SKIP() << "real-world sample not available: " << sample.file;
        }
        test::TempHome home;
        const QString copy = home.file(QStringLiteral("copy.db"));
        ASSERT_TRUE(QFile::copy(source, copy));
        auto db = SqliteDb::open(copy);
        auto rows =
            db.prepare(QStringLiteral("SELECT ROWID, text, attributedBody FROM message ORDER BY ROWID"));
        int seen = 0;
        while (rows.step()) {
            ++seen;
            const qint64 id = rows.int64(0);
            const QString decoded = decode_attributed_body(rows.blob(2));
            if (sample.edited.contains(id)) {
                EXPECT_TRUE(decoded.contains(u"Microsoft Office")) << decoded.toStdString();
                EXPECT_NE(decoded, rows.text(1).trimmed());
            } else {
                EXPECT_EQ(decoded, rows.text(1).trimmed()) << sample.file << " row " << id;
            }
        }
        EXPECT_EQ(seen, sample.rows);
    }
}

TEST(DecodeAttributedBody, LengthFormsAndStartPositions) {
    const QByteArray long_text(300, 'x');
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"plus found within 16 bytes", body_with(hex("01948401") + "+" + hex("05") + "Hello"), u("Hello")},
        {"two-byte length behind 0x81", body_with(hex("0194842b") + hex("812c01") + long_text),
         QString::fromLatin1(long_text)},
        {"four-byte length behind 0x82", body_with(hex("2b822c010000") + long_text),
         QString::fromLatin1(long_text)},
        {"eight-byte length behind 0x83", body_with(hex("2b832c01000000000000") + long_text),
         QString::fromLatin1(long_text)},
        // No "+": the positions five and six bytes behind the class name are tried.
        {"start five bytes behind", body_with(hex("0000000000") + hex("03") + "abc"), u("abc")},
        {"start six bytes behind", body_with(hex("000000000080") + hex("03") + "abc"), u("abc")},
        // Length runs past the end: refused; the fallback then finds the readable run.
        {"length past the end", body_with(hex("012b7f") + "short text"), u("short text")},
        {"length bytes cut off", body_with(hex("01942b81")), QString()},
        {"0x80 is not a length", body_with(hex("01942b8001") + "abc"), u("abc")},
        {"white space and NULs trimmed", body_with(hex("2b08") + QByteArray("  a\0b  \0", 8) + "z"), u("ab")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_attributed_body(c.body), c.expected) << c.name;
    }
}

TEST(DecodeAttributedBody, PassesOverBoilerplateUnprintableAndInvalidCandidates) {
    // Each refused candidate sits behind its own "NSString"; the search continues to the next one.
    const QByteArray boilerplate = hex("2b0c") + "NSDictionary";
    const QByteArray controls = hex("2b0a") + QByteArray(9, '\x01') + "a";
    const QByteArray invalid = hex("2b04") + hex("61ff6263");
    const QByteArray good = "NSString" + hex("2b05") + "Hello";
    EXPECT_EQ(decode_attributed_body(body_with(boilerplate + good)), u("Hello"));
    EXPECT_EQ(decode_attributed_body(body_with(controls + good)), u("Hello"));
    EXPECT_EQ(decode_attributed_body(body_with(invalid + good)), u("Hello"));
    // Nine printable characters out of ten is enough; surrogate pairs count as one character.
    EXPECT_EQ(decode_attributed_body(body_with(hex("2b0a") + "abcdefghi" + hex("01"))), u("abcdefghi\x01"));
    EXPECT_EQ(decode_attributed_body(body_with(hex("2b0c") + u("𝖍𝖊𝖑").toUtf8())), u("𝖍𝖊𝖑"));
}

TEST(DecodeAttributedBody, FallbackTakesTheLongestReadableRun) {
    // No usable length anywhere: the longest ASCII run that is not a class or attribute name wins.
    EXPECT_EQ(decode_attributed_body(body_with(NO_LENGTH + "__kIMMessagePartAttributeName" + hex("00") +
                                               "NSMutableAttributedString" + hex("00") + "short" + hex("00") +
                                               "the real message" + hex("00") + "x.pluginPayloadAttachment")),
              u("the real message"));
    // A byte that is not UTF-8 is dropped, so the run goes on across it; a real non-ASCII character
    // ends the run.
    EXPECT_EQ(
        decode_attributed_body(body_with(NO_LENGTH + "abc" + hex("ff") + "defgh" + u("é").toUtf8() + "ijk")),
        u("abcdefgh"));
    // Runs of equal length: the first one.
    EXPECT_EQ(decode_attributed_body(body_with(NO_LENGTH + "first" + hex("00") + "secnd")), u("first"));
}

TEST(DecodeAttributedBody, NeedsTheArchiveMarker) {
    EXPECT_EQ(decode_attributed_body(QByteArray("NSString+\x05Hello")), QString());
    EXPECT_EQ(decode_attributed_body(QByteArray()), QString());
    EXPECT_EQ(decode_attributed_body(std::optional<QByteArray>()), QString());
    EXPECT_EQ(decode_attributed_body(QByteArray("streamtyped")), QString());
    // The test fixture writes bodies the way the phone does.
    EXPECT_EQ(decode_attributed_body(test::typedstream_attributed_body(u("Fixture ✓ text"))),
              u("Fixture ✓ text"));
    const QString long_text = QString(40000, u'é');
    EXPECT_EQ(decode_attributed_body(test::typedstream_attributed_body(long_text)), long_text);
}

TEST(CleanMessageText, NormalisesLineBreaksAndDropsPayloadNames) {
    struct Case {
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {u("a\r\nb\rc\n"), u("a\nb\nc")},
        {u("  padded  "), u("padded")},
        {u("ABC.pluginPayloadAttachment"), QString()},
        {u("look at this\r\n  0F3A.PLUGINPAYLOADATTACHMENT \r\nthanks"), u("look at this\nthanks")},
        {u("not a payload.pluginPayloadAttachment.txt"), u("not a payload.pluginPayloadAttachment.txt")},
        // Found after other dots, in any case, on a line of its own without line feeds around it.
        {u("a.b. ok\nx...x.PlUgInPaYlOaDaTtAcHmEnT"), u("a.b. ok")},
        {u("see.plugin\n.pluginpayloadattachmen"), u("see.plugin\n.pluginpayloadattachmen")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean_message_text(c.in), c.out) << c.in.toStdString();
    }
    EXPECT_EQ(clean_message_text(std::optional<QString>()), QString());
}

TEST(ResolvedMessageText, PrefersTheTextColumnAndFlagsDecodedText) {
    MessageRecord m;
    m.text = u("plain");
    m.attributed_body = test::typedstream_attributed_body(u("archived"));
    EXPECT_EQ(resolved_message_text(m), std::make_pair(u("plain"), false));
    m.text = u("  \r\n");
    EXPECT_EQ(resolved_message_text(m), std::make_pair(u("archived"), true));
    m.text.reset();
    m.attributed_body = test::typedstream_attributed_body(u("1234.pluginPayloadAttachment"));
    EXPECT_EQ(resolved_message_text(m), std::make_pair(QString(), true)) << "decoded, then cleaned away";
    m.attributed_body = QByteArray("no marker here");
    EXPECT_EQ(resolved_message_text(m), std::make_pair(QString(), false));
}

TEST(MessageContentNote, FirstMatchingConditionWins) {
    MessageRecord reaction;
    reaction.associated_message_type = 2000;
    reaction.balloon_bundle_id = u("com.apple.messages.URLBalloonProvider");
    reaction.item_type = 1;
    EXPECT_EQ(message_content_note(reaction, true), NOTE_REACTION);

    MessageRecord link;
    link.balloon_bundle_id = u("com.apple.messages.URLBalloonProvider");
    link.item_type = 1;
    EXPECT_EQ(message_content_note(link), NOTE_RICH_LINK);
    MessageRecord payload;
    EXPECT_EQ(message_content_note(payload, true), NOTE_RICH_LINK);

    MessageRecord event;
    event.item_type = 3;
    event.balloon_bundle_id = QString();
    EXPECT_EQ(message_content_note(event), NOTE_NON_TEXT_EVENT);
    EXPECT_EQ(message_content_note(MessageRecord{}), NOTE_UNDECODED);
}

} // namespace
} // namespace qb
