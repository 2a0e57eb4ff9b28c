/*
 * Drives the HTML transcript end to end for messages shown as cards: link previews, app messages,
 * polls, shared locations, handwriting and audio. Each test adds messages, and their preview data
 * files, to a ConversationFixture and a BackupBuilder, then calls render, which writes the backup,
 * opens a BackupReader on it, loads the ConversationModel's attachments and rich content, and runs
 * build_html into a memory buffer. render keeps the model, the filtered messages and the
 * attachment outcomes in members, so tests also check the CSV message field and the JSON Lines
 * export against the same model. Everything must be added before render.
 */
#include "backup/backup_reader.h"
#include "common/json.h"
#include "export_fixture.h"
#include "exporter/csv_export.h"
#include "exporter/evidence_package.h"
#include "exporter/html_transcript.h"
#include "exporter/jsonl_export.h"
#include "support/backup_builder.h"
#include "support/fixtures/keyed_archive_builder.h"
#include "support/fixtures/picture_builder.h"

#include <QBuffer>
#include <QDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

const QString MEDIA = QStringLiteral("MediaDomain");
const QString PAY = APP_EXTENSION_PREFIX +
                    QStringLiteral("0000000000:com.apple.PassbookUIService.PeerPaymentMessagesExtension");
const QString CHECK_IN =
    APP_EXTENSION_PREFIX + QStringLiteral("0000000000:com.apple.SafetyMonitorApp.SafetyMonitorMessages");

// The attachment record holds the path as the phone stores it, under "~/"; stored_path is the same
// file's key inside the backup's media domain.
QString device_path(const QString& name) {
    return QStringLiteral("~/Library/SMS/Attachments/") + name;
}
QString stored_path(const QString& name) {
    return QStringLiteral("Library/SMS/Attachments/") + name;
}

// A link preview whose picture is the message's second preview data file (the first is its icon).
QByteArray link_payload(const QString& title, const QString& summary) {
    test::KeyedArchiveBuilder archive;
    // Each substitute names a preview data file by its index among the message's preview files,
    // with a PNG media type.
    const auto substitute = [&](qint64 index) {
        return QVariant::fromValue(archive.object(
            QStringLiteral("RichLinkImageAttachmentSubstitute"),
            {{QStringLiteral("MIMEType"), QVariant::fromValue(archive.value(QStringLiteral("image/png")))},
             {QStringLiteral("richLinkImageAttachmentSubstituteIndex"), index}}));
    };
    const PlistUid meta = archive.object(
        QStringLiteral("LPLinkMetadata"),
        {{QStringLiteral("title"), QVariant::fromValue(archive.value(title))},
         {QStringLiteral("summary"), QVariant::fromValue(archive.value(summary))},
         {QStringLiteral("siteName"), QVariant::fromValue(archive.value(QStringLiteral("Trail News")))},
         {QStringLiteral("URL"),
          QVariant::fromValue(archive.url(QStringLiteral("https://example.com/trail?a=1&b=2")))},
         {QStringLiteral("icon"), substitute(0)},
         {QStringLiteral("image"), substitute(1)}});
    const PlistUid root = archive.object(QStringLiteral("RichLink"),
                                         {{QStringLiteral("richLinkMetadata"), QVariant::fromValue(meta)}});
    return archive.finish(root);
}

// Writes v big-endian in exactly `bytes` bytes, dropping higher bits: be(1024, 4) gives 00 00 04
// 00.
QByteArray be(quint64 v, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i) {
        out[bytes - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    return out;
}

// A Core Audio file of `seconds` at 8 kHz as its packet table states.
QByteArray caf_of(int seconds) {
    double rate = 8000;
    quint64 bits = 0;
    // The rate's bit pattern is copied into an integer so be can write the double big-endian.
    std::memcpy(&bits, &rate, sizeof rate);
    const QByteArray desc =
        be(bits, 8) + QByteArray("aac ", 4) + be(0, 4) + be(0, 4) + be(1024, 4) + be(1, 4) + be(0, 4);
    // The packet table states seconds * 8000 frames, so caf_of(7) states 56000 frames, which at
    // 8000 per second is the 0:07 the audio test expects.
    const QByteArray pakt = be(1, 8) + be(static_cast<quint64>(seconds) * 8000, 8) + be(0, 4) + be(0, 4);
    // A file header followed by desc, pakt and data chunks, each a four-letter type, an 8-byte
    // size and its body; the data chunk holds 8 zero bytes.
    return QByteArray("caff\x00\x01\x00\x00", 8) + "desc" + be(desc.size(), 8) + desc + "pakt" +
           be(pakt.size(), 8) + pakt + "data" + be(8, 8) + QByteArray(8, '\0');
}

// Each test gets its own home directory with a conversation database and a backup, plus an output
// directory for packages and JSON Lines files.
class CardTest : public ::testing::Test {
protected:
    test::ConversationFixture f;
    test::BackupBuilder backup;
    QString output = f.home.file(QStringLiteral("out"));
    std::optional<BackupReader> reader;

    // The output directory must exist before render, since packaged attachments are written under
    // it.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(output)); }

    qint64 add(const test::SmsMessageSpec& spec) { return f.add_spec(spec); }
    // A preview data file of a message, stored in the backup.
    void payload_file(qint64 message, const QString& name, const QByteArray& bytes) {
        // The same relative name goes into the attachment record and the backup, so the reader can
        // find the bytes for that attachment.
        const QString relative = QStringLiteral("pp/") + QString::number(message) + u'/' + name;
        f.attach(message, {device_path(relative), {}, name, bytes.size()});
        backup.add_file(MEDIA, stored_path(relative), bytes);
    }
    // The document, with the model loaded as an export loads it.
    QString render(HtmlOptions options = {}) {
        // The backup is written and the reader opened only here, so files added after render never
        // reach the document.
        backup.write(f.home.file(QStringLiteral("backup")));
        reader.emplace(f.home.file(QStringLiteral("backup")));
        messages = f.messages();
        model.emplace(messages);
        model->load_attachments(f.open());
        model->load_rich_content(f.open());
        // build_html fills outcomes with what happened to each attachment; the package test reads
        // its package path.
        options.attachment_outcomes = &outcomes;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        filtered = build_html(buffer, QStringLiteral("Friends"), *model, f.open(), &*reader, output, options);
        return QString::fromUtf8(buffer.data());
    }

    std::vector<MessageRecord> messages;
    std::optional<ConversationModel> model;
    std::vector<FilteredMessage> filtered;
    AttachmentOutcomes outcomes;
};

TEST_F(CardTest, LinkPreviewShowsItsCardWithAScaledPictureAndNoPayloadFiles) {
    // 320 characters, more than the 300 the card keeps, so the cut and its ellipsis can be
    // checked.
    const QString long_summary = QString(320, u'x');
    const qint64 link =
        add({.text = QStringLiteral("https://example.com/trail?a=1&b=2"),
             .date = apple_ns(2024, 5, 1, 10, 0),
             .handle_id = f.ann,
             .balloon_bundle_id = URL_BALLOON_PROVIDER,
             .payload_data = link_payload(QStringLiteral("Trail <closed> today"), long_summary)});
    payload_file(link, QStringLiteral("0.pluginPayloadAttachment"), test::make_png(16, 16, test::GREEN));
    // File 0 is the small icon and file 1 the 1200 by 600 picture that the card must show.
    payload_file(link, QStringLiteral("1.pluginPayloadAttachment"), test::make_png(1200, 600, test::BLUE));
    const QString html = render();

    EXPECT_TRUE(html.contains(
        QStringLiteral("<div class=\"card\"><img class=\"cardimg\" src=\"data:image/jpeg;base64,")))
        << "the wide picture is embedded as a scaled JPEG";
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"cardapp\">Trail News</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"cardtitle\">Trail &lt;closed&gt; today</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"cardtext\">") + QString(300, u'x') + u'\u2026' +
                              QStringLiteral("</div>")))
        << "the summary is cut at 300 characters";
    EXPECT_TRUE(html.contains(
        QStringLiteral("<a class=\"cardurl\" href=\"https://example.com/trail?a=1&amp;b=2\">")));
    EXPECT_FALSE(html.contains(QStringLiteral("0.pluginPayloadAttachment")))
        << "the preview data files are not listed";
    EXPECT_FALSE(html.contains(QStringLiteral("1.pluginPayloadAttachment")));
    EXPECT_FALSE(html.contains(QStringLiteral("preview metadata rather than standalone text")));
    EXPECT_FALSE(html.contains(QStringLiteral("do not fully render"))) << "a card is rendered content";
    EXPECT_TRUE(html.contains(QStringLiteral("1 link preview(s) and app message(s) are shown as cards")));
    EXPECT_TRUE(html.contains(QStringLiteral(".card{"))) << "the card rules are in the stylesheet";

    // The picture's rendition: 600 pixels wide.
    const qsizetype start = html.indexOf(QStringLiteral("cardimg\" src=\"data:image/jpeg;base64,")) + 37;
    const QByteArray jpeg =
        QByteArray::fromBase64(html.mid(start, html.indexOf(u'"', start) - start).toLatin1());
    const RgbImage picture = test::decode_jpeg(jpeg);
    // 1200 by 600 comes out as 600 by 300: the long side is brought to 600 and the proportions are
    // kept.
    EXPECT_EQ(picture.width, 600);
    EXPECT_EQ(picture.height, 300);
}

// With a package, the preview picture that is shown goes into it (hashed and indexed) and the card links
// to it; the icon, not shown beside a picture, stays out.
TEST_F(CardTest, ShownPreviewPictureGoesIntoThePackage) {
    const qint64 link = add({.text = QStringLiteral("look"),
                             .date = apple_ns(2024, 5, 1, 10, 0),
                             .handle_id = f.ann,
                             .balloon_bundle_id = URL_BALLOON_PROVIDER,
                             .payload_data = link_payload(QStringLiteral("Trail"), QStringLiteral("Open"))});
    payload_file(link, QStringLiteral("icon.pluginPayloadAttachment"), test::make_png(16, 16, test::GREEN));
    // Only the picture shown on the card is copied, so the package holds one file, numbered
    // ATT-0001, and no icon.
    payload_file(link, QStringLiteral("image.pluginPayloadAttachment"), test::make_png(100, 50, test::BLUE));
    HtmlOptions options;
    options.attachment_package = true;
    const QString html = render(options);
    EXPECT_EQ(QDir(output + QStringLiteral("/Attachments")).entryList(QDir::Files),
              QStringList{QStringLiteral("ATT-0001_image.pluginPayloadAttachment")});
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<a href=\"Attachments/ATT-0001_image.pluginPayloadAttachment\"><img class=\"cardimg\"")));
    // The package verifies: the copied file matches its hash and index entry.
    EXPECT_TRUE(verify_attachment_package(output).ok);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.begin()->second.package_path,
              QStringLiteral("Attachments/ATT-0001_image.pluginPayloadAttachment"));
}

// Each kind of card says what the phone showed, and the message table says it in a line.
TEST_F(CardTest, EachKindOfCardInTheTranscriptAndTheTable) {
    test::KeyedArchiveBuilder poll;
    // The poll is a plain dictionary archive, whose options array holds each choice's text and
    // vote count.
    const PlistUid options = poll.array({poll.dictionary({{QStringLiteral("text"), QStringLiteral("Pizza")},
                                                          {QStringLiteral("votes"), qint64(2)}}),
                                         poll.dictionary({{QStringLiteral("text"), QStringLiteral("Tacos")},
                                                          {QStringLiteral("votes"), qint64(1)}})});
    const QByteArray poll_payload =
        poll.finish(poll.dictionary({{QStringLiteral("an"), QStringLiteral("Polls")},
                                     {QStringLiteral("ldtext"), QStringLiteral("Dinner?")},
                                     {QStringLiteral("options"), QVariant::fromValue(options)}}));
    test::KeyedArchiveBuilder place;
    const PlistUid map_meta = place.object(
        QStringLiteral("LPMapMetadata"),
        {{QStringLiteral("name"), QVariant::fromValue(place.value(QStringLiteral("Cherry Cove")))},
         {QStringLiteral("address"), QVariant::fromValue(place.value(QStringLiteral("Avalon, CA")))}});
    // A link whose metadata carries a specialization2 map object; the coordinates shown come from
    // the URL's ll parameter, not from the map object.
    const QByteArray map = place.finish(
        place.object(QStringLiteral("RichLink"),
                     {{QStringLiteral("richLinkMetadata"),
                       QVariant::fromValue(place.object(
                           QStringLiteral("LPLinkMetadata"),
                           {{QStringLiteral("URL"),
                             QVariant::fromValue(place.url(QStringLiteral(
                                 "https://maps.apple.com/?ll=33.450858,-118.508212&q=Cherry%20Cove")))},
                            {QStringLiteral("specialization2"), QVariant::fromValue(map_meta)}}))}}));
    // The handwriting case has a payload with no picture, so its card says it is not drawn; the
    // unknown app case has no app name, and its card takes the word "chess" from the bundle id.
    const struct {
        const char* name;
        QString bundle;
        QByteArray payload;
        QStringList html; // fragments the bubble holds
        const char* csv;  // the table's Message field
    } cases[] = {
        {"payment",
         PAY,
         test::app_message_payload(QStringLiteral("Apple Pay"), QStringLiteral("Sent $265 with Apple Pay."),
                                   {}, {{QStringLiteral("caption"), QStringLiteral("Apple Cash")}}),
         {QStringLiteral("<div class=\"cardapp\">Apple Pay</div>"),
          QStringLiteral("<div class=\"cardamount\">$265</div>"),
          QStringLiteral("<div class=\"cardtitle\">Sent $265 with Apple Pay.</div>")},
         "[Apple Pay: Sent $265 with Apple Pay. \xe2\x80\x94 Apple Cash]"},
        {"check in",
         CHECK_IN,
         test::app_message_payload(QStringLiteral("Check In"), QStringLiteral("Check In: Ended"), {}, {}),
         {QStringLiteral("<div class=\"cardapp\">Check In</div><div class=\"cardtitle\">Ended</div>")},
         "[Check In: Ended]"},
        {"poll",
         APP_EXTENSION_PREFIX + QStringLiteral("0000000000:com.apple.messages.Polls"),
         poll_payload,
         {QStringLiteral("<div class=\"cardtitle\">Dinner?</div>"),
          QStringLiteral("<div class=\"cardtext\">Pizza \u2014 2 vote(s)</div>")},
         "[Poll: Dinner? \xe2\x80\x94 Pizza (2); Tacos (1)]"},
        {"shared location",
         URL_BALLOON_PROVIDER,
         map,
         {QStringLiteral(
              "<div class=\"cardapp\">Shared location</div><div class=\"cardtitle\">Cherry Cove</div>"),
          QStringLiteral("<div class=\"cardtext\">Avalon, CA</div><div class=\"cardtext\">33.450858, "
                         "-118.508212</div>")},
         "[Location: Cherry Cove, Avalon, CA (33.450858, -118.508212)]"},
        {"handwriting without its picture",
         HANDWRITING_PROVIDER,
         QByteArray("\x08\x01\x12\x00", 4),
         {QStringLiteral("<div class=\"cardapp\">Handwritten message</div>"),
          QStringLiteral("format Quillbrook does not draw")},
         "[Handwritten message]"},
        {"unknown app",
         APP_EXTENSION_PREFIX + QStringLiteral("ABCDE:com.example.chess.MessagesExtension"),
         test::app_message_payload(QString(), QStringLiteral("Your move"),
                                   QStringLiteral("https://chess.example/g/1"),
                                   {{QStringLiteral("caption"), QStringLiteral("Game 4")}}),
         {QStringLiteral("<div class=\"cardapp\">chess</div>"),
          QStringLiteral("<a class=\"cardurl\" href=\"https://chess.example/g/1\">")},
         "[chess: Your move \xe2\x80\x94 Game 4 \xe2\x80\x94 https://chess.example/g/1]"},
    };
    // Each case adds one message from the same handle at the same time, with no text, so the
    // bubble holds only what the card draws.
    for (const auto& c : cases) {
        add({.date = apple_ns(2024, 5, 1, 10, 0),
             .handle_id = f.ann,
             .balloon_bundle_id = c.bundle,
             .payload_data = c.payload});
    }
    const QString html = render();
    // Splitting on the row opening leaves what comes before the first row in part 0, so case i is
    // checked in part i + 1.
    const QStringList bubbles = html.split(QStringLiteral("<div class=\"msgrow"));
    ASSERT_EQ(bubbles.size(), static_cast<qsizetype>(std::size(cases)) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const QString& fragment : cases[i].html) {
            EXPECT_TRUE(bubbles[static_cast<qsizetype>(i) + 1].contains(fragment))
                << bubbles[static_cast<qsizetype>(i) + 1].toStdString();
        }
        // A card is content, not a system note.
        EXPECT_FALSE(bubbles[static_cast<qsizetype>(i) + 1].contains(QStringLiteral("systemnote")));
        // The table strings are UTF-8 byte literals, read with fromUtf8 to compare with the CSV
        // field built from the same model.
        EXPECT_EQ(_csv_message_field(*filtered[i].message, &*model), QString::fromUtf8(cases[i].csv));
    }
    // All six count, handwriting without its picture included.
    EXPECT_TRUE(html.contains(QStringLiteral("6 link preview(s) and app message(s) are shown as cards")));
}

// A payload that does not parse leaves its message as it was, and is counted.
TEST_F(CardTest, UnreadablePayloadLeavesTheMessageAsBefore) {
    // The payload starts like a binary plist but does not parse, so the message keeps its text and
    // no card is drawn.
    const qint64 broken = add({.text = QStringLiteral("https://example.com/x"),
                               .date = apple_ns(2024, 5, 1, 10, 0),
                               .handle_id = f.ann,
                               .balloon_bundle_id = URL_BALLOON_PROVIDER,
                               .payload_data = QByteArray("bplist00 broken")});
    payload_file(broken, QStringLiteral("0.pluginPayloadAttachment"), test::make_png(16, 16, test::GREEN));
    const QString html = render();
    EXPECT_FALSE(html.contains(QStringLiteral("<div class=\"card\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("https://example.com/x")));
    EXPECT_TRUE(html.contains(QStringLiteral("1 link preview or app message payload(s) could not be read; "
                                             "those messages are shown without their card.")));
    // The unread payload is also counted among the items using content that is not fully rendered.
    EXPECT_TRUE(
        html.contains(QStringLiteral("1 attachment/message metadata item(s) used content Quillbrook does not "
                                     "fully render.")));
    // The table falls back to the message's own text.
    EXPECT_EQ(_csv_message_field(*filtered[0].message, &*model), QStringLiteral("https://example.com/x"));
}

// An audio message shows how long it plays and what Messages transcribed; the JSON Lines file says both.
TEST_F(CardTest, AudioMessageShowsDurationAndTranscription) {
    const QByteArray body = QByteArray("\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@", 19) +
                            QByteArray("\x14IMAudioTranscription\x86\x92\x84\x96\x96", 26) +
                            QByteArray("\x13See you at the dock\x86", 21);
    // The text is the object replacement character, as for a message that is only an attachment;
    // the words shown come from the transcription in the attributed body.
    const qint64 audio = add({.text = QStringLiteral("\ufffc"),
                              .attributed_body = body,
                              .date = apple_ns(2024, 5, 1, 10, 0),
                              .handle_id = f.ann,
                              .is_audio_message = true});
    // The recorded size of 100 does not match the stored file, which holds caf_of(7), and the 0:07
    // shown can only come from that file's packet table.
    f.attach(audio, {device_path(QStringLiteral("au/Audio Message.caf")), QStringLiteral("audio/x-caf"),
                     QStringLiteral("Audio Message.caf"), 100});
    backup.add_file(MEDIA, stored_path(QStringLiteral("au/Audio Message.caf")), caf_of(7));
    const QString html = render();
    EXPECT_TRUE(html.contains(
        QStringLiteral("<div class=\"transcription\">Transcription: \u201cSee you at the dock\u201d</div>")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("Audio Message.caf</a><span class=\"duration\"> \u00b7 0:07</span>")));

    const QString path = output + QStringLiteral("/conversation.jsonl");
    // The JSON Lines export reuses the model, filtered messages and outcomes that render left
    // behind.
    export_jsonl(path, JsonlExportInfo{}, *model, filtered, &outcomes, nullptr);
    const QList<QByteArray> lines = test::read_file(path).split('\n');
    // Three parts: lines[0] carries the counts and lines[1] the one message.
    ASSERT_EQ(lines.size(), 3);
    const auto message = parse_json_bounded(lines[1]);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ((*message)["audio"]["duration_seconds"], 7.0);
    EXPECT_EQ((*message)["audio"]["transcription"], "See you at the dock");
    EXPECT_EQ((*message)["attachments"][0]["status"], "available");
    EXPECT_EQ(parse_json_bounded(lines[0]).value_or(nlohmann::ordered_json())["counts"]["messages"], 1);
}

} // namespace
} // namespace qb
