/*
 * Tests build_html, which turns message records, the message database and an optional opened
 * backup into one HTML transcript. It either returns the text with the kept messages or streams it
 * to a QIODevice. TranscriptTest builds a conversation through ConversationFixture and adds
 * attachment files to a BackupBuilder. Only then does it open the backup, since the reader sees
 * what was written at that moment. Attachments are checked as embedded data URIs, plain labels and
 * a package folder with a SHA-256 index. The notes, legends and footer counts that report what
 * could not be shown are checked too, as is the output folder's cleanup on success and failure.
 */
#include "backup/backup_reader.h"
#include "common/error.h"
#include "contacts/contact_lookup.h"
#include "export_fixture.h"
#include "exporter/display_time.h"
#include "exporter/evidence_package.h"
#include "exporter/html_transcript.h"
#include "exporter/rgb_image.h"
#include "support/backup_builder.h"
#include "support/filling_device.h"
#include "support/fixtures/picture_builder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// Attachments are filed in the backup under this domain at stored_path, while messages refer to
// them by device_path; the two differ only by the leading ~/.
const QString MEDIA = QStringLiteral("MediaDomain");

QString device_path(const QString& name) {
    return QStringLiteral("~/Library/SMS/Attachments/") + name;
}
QString stored_path(const QString& name) {
    return QStringLiteral("Library/SMS/Attachments/") + name;
}

// Fills only the candidate's identity; every other field of AttachmentChoice keeps its default.
AttachmentChoice chosen(const QString& file_id, const QString& domain, const QString& relative_path) {
    AttachmentChoice choice;
    choice.candidate.file_id = file_id;
    choice.candidate.domain = domain;
    choice.candidate.relative_path = relative_path;
    return choice;
}

// A conversation whose attachments live in a backup beside it.
class TranscriptTest : public ::testing::Test {
protected:
    test::ConversationFixture f;
    test::BackupBuilder backup;
    // Declared after f because its initializer uses f.home. Members are built in declaration
    // order, so moving this above f would read an unbuilt fixture.
    QString output = f.home.file(QStringLiteral("out"));
    // Empty until open_backup. Tests that build again later use &*reader, which needs open_backup
    // to have been called first.
    std::optional<BackupReader> reader;

    // The output folder must exist before build_html writes notes, copies or a package into it.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(output)); }

    BackupReader* open_backup() {
        // Writes every file added so far; add_file calls made after this are not in the opened
        // backup.
        backup.write(f.home.file(QStringLiteral("backup")));
        reader.emplace(f.home.file(QStringLiteral("backup")));
        return &*reader;
    }
    QStringList output_entries() const {
        // Hidden entries are listed too, so a leftover temporary file would show up in the cleanup
        // checks.
        return QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// The whole document of a small conversation, byte for byte.
TEST_F(TranscriptTest, DocumentLayout) {
    // The undated message is added first, and the ASSERT below shows f.messages() also puts it
    // first. It renders with no day break and no time line.
    const qint64 undated = f.add(QStringLiteral("undated one"), std::nullopt, true);
    // The text carries every character the escaper must handle plus a newline, which comes out as
    // <br>.
    f.add(QStringLiteral("Hi <there> & \"you\" 'x'\nline2"), apple_ns(2024, 3, 5, 9, 15), false, f.ann);
    f.add(QStringLiteral("Dinner?"), apple_ns(2024, 3, 5, 16, 7, 12), true, f.ann, QStringLiteral("Plans"));
    // An empty body with a subject shows only the subject. For the message before, the subject
    // comes first and the body follows after a <br>.
    f.add(QString(), apple_ns(2024, 3, 6, 0, 0, 5), false, f.bob, QStringLiteral("Only subject"));
    test::SmsMessageSpec decoded;
    decoded.handle_id = f.ann;
    decoded.date = apple_ns(2024, 7, 4, 12, 30);
    decoded.attributed_body = test::typedstream_attributed_body(QStringLiteral("Recovered text"));
    f.add_spec(decoded);
    test::SmsMessageSpec reaction;
    reaction.handle_id = f.ann;
    reaction.date = apple_ns(2024, 7, 4, 12, 31);
    // Type 2000 with no text renders as the reaction system note and is counted among records with
    // no readable text.
    reaction.associated_message_type = 2000;
    f.add_spec(reaction);
    const qint64 pics = f.add(QStringLiteral("pics"), apple_ns(2024, 7, 4, 12, 32), false, f.ann);
    f.attach(pics, {device_path(QStringLiteral("aa/IMG_1.JPG")), QStringLiteral("image/jpeg"),
                    QStringLiteral("IMG_1.JPG"), 3});
    f.attach(pics, {device_path(QStringLiteral("bb/IMG_2.HEIC")), QStringLiteral("image/heic"),
                    QStringLiteral("IMG_2.HEIC"), 4});
    f.attach(pics, {device_path(QStringLiteral("cc/gone.png")), QStringLiteral("image/png"),
                    QStringLiteral("gone.png"), 9});
    // The plugin payload with no type is hidden from the bubble and left out of the referenced
    // count. That makes the footer read 3 referenced: 2 found and gone.png unavailable.
    f.attach(pics, {device_path(QStringLiteral("dd/x.pluginPayloadAttachment")), std::nullopt,
                    QStringLiteral("x.pluginPayloadAttachment"), 9});
    // Only these two files go into the backup; gone.png is not added, which produces its
    // unavailable note.
    backup.add_file(MEDIA, stored_path(QStringLiteral("aa/IMG_1.JPG")), "abc");
    // The HEIC file appears as a link only, typed image/heic, with no picture. YWJj and aGVpYw==
    // in the expectation are the base64 of abc and heic.
    backup.add_file(MEDIA, stored_path(QStringLiteral("bb/IMG_2.HEIC")), "heic");
    const auto messages = f.messages();
    ASSERT_EQ(messages.front().message_id, undated);

    ContactLookup contacts;
    contacts.add(QStringLiteral("+15551230001"), QStringLiteral("Ann Lee"));
    HtmlOptions options;
    options.ios_version = QStringLiteral("17.4");
    options.contact_lookup = &contacts;
    // build_html returns the document and the messages that passed the filters; with default
    // options all seven are kept.
    const auto [html, kept] =
        build_html(QStringLiteral("Friends & <Family>"), messages, f.open(), open_backup(), output, options);
    EXPECT_EQ(kept.size(), messages.size());

    // The zone notice comes from the local zone display, escaped the same way, so that line
    // matches whatever zone the test runs in.
    const QString zone = _html_escape(local_timezone_display());
    const QString expected =
        QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
            "@page{size:Letter;margin:.55in}body{font-family:\"Segoe "
            "UI\",Arial;background:#f4f5f7;color:#171717}"
            ".page{max-width:850px;margin:auto;background:#fff;padding:28px;position:relative}"
            ".msgrow{display:flex;margin:8px 0}.me{justify-content:flex-end}"
            ".bubble{max-width:74%;padding:9px "
            "12px;border-radius:18px;background:#e9e9eb;overflow-wrap:anywhere}"
            ".me .bubble{background:#147efb;color:#fff}.sender,.time{font-size:11px;opacity:.7}"
            ".daybreak{display:flex;align-items:center;gap:12px;margin:22px 0 "
            "12px;color:#5f6b7a;font-size:12px;font-weight:700}"
            ".daybreak:before,.daybreak:after{content:\"\";height:1px;background:#d8dee8;flex:1}"
            ".daybreak span{white-space:nowrap}"
            ".filternotice{margin:12px 0 18px;padding:9px 12px;border:1px solid "
            "#cfd8e6;border-radius:8px;background:#f7f9fc;color:#475569;font-size:11px}"
            ".attach img{max-width:360px;max-height:450px;border-radius:10px;display:block}"
            ".footer,.legend{margin-top:25px;font-size:10px;color:#666}"
            ".legend{padding:10px 12px;border:1px solid #d8dde6;border-radius:8px;background:#f8fafc}"
            ".systemnote{font-style:italic;opacity:.82}@media "
            "print{body{background:#fff}.page{max-width:none;padding:0}}"
            "</style></head><body><div class=\"page\">"
            "<h1>Friends &amp; &lt;Family&gt;</h1><div>7 messages \u2022 iOS 17.4</div>"
            "<div class='filternotice'><b>Time zone:</b> %1. Message times are displayed using this PC's "
            "current local "
            "timezone; the underlying absolute timestamps are not changed.</div>"
            "<div class=\"msgrow me\"><div class=\"bubble\">undated one</div></div>"
            "<div class=\"daybreak\"><span>Tuesday, March 5, 2024</span></div>"
            "<div class=\"msgrow \"><div class=\"bubble\"><div class=\"sender\">Ann Lee (+15551230001)</div>"
            "Hi &lt;there&gt; &amp; &quot;you&quot; &#x27;x&#x27;<br>line2<div class=\"time\">2024-03-05 "
            "09:15:00 AM EST</div></div></div>"
            "<div class=\"msgrow me\"><div class=\"bubble\">Plans<br>Dinner?<div class=\"time\">2024-03-05 "
            "04:07:12 PM EST</div></div></div>"
            "<div class=\"daybreak\"><span>Wednesday, March 6, 2024</span></div>"
            "<div class=\"msgrow \"><div class=\"bubble\"><div class=\"sender\">bob@example.com</div>Only "
            "subject"
            "<div class=\"time\">2024-03-06 12:00:05 AM EST</div></div></div>"
            "<div class=\"daybreak\"><span>Thursday, July 4, 2024</span></div>"
            "<div class=\"msgrow \"><div class=\"bubble\"><div class=\"sender\">Ann Lee "
            "(+15551230001)</div>Recovered text"
            "<div class=\"time\">2024-07-04 12:30:00 PM EDT</div></div></div>"
            "<div class=\"msgrow \"><div class=\"bubble\"><div class=\"sender\">Ann Lee (+15551230001)</div>"
            "<div class=\"systemnote\">[iMessage reaction or message-action metadata; no standalone text was "
            "stored.]</div>"
            "<div class=\"time\">2024-07-04 12:31:00 PM EDT</div></div></div>"
            "<div class=\"msgrow \"><div class=\"bubble\"><div class=\"sender\">Ann Lee "
            "(+15551230001)</div>pics"
            "<div class=\"attach\"><img src=\"data:image/jpeg;base64,YWJj\"><a "
            "href=\"data:image/jpeg;base64,YWJj\">IMG_1.JPG</a></div>"
            "<div class=\"attach\"><a href=\"data:image/heic;base64,aGVpYw==\">IMG_2.HEIC</a></div>"
            "<div class=\"attach\">[Attachment referenced by this message was unavailable in this backup: "
            "gone.png]</div>"
            "<div class=\"time\">2024-07-04 12:32:00 PM EDT</div></div></div>"
            "<div class=\"legend\"><b>Export Notes / Limitations</b><br>1 referenced attachment(s) were "
            "unavailable in this "
            "backup.<br>1 attachment/message metadata item(s) used content Quillbrook does not fully "
            "render.<br>1 message "
            "record(s) contained no standalone readable text after decoding.</div>"
            "<div class=\"legend\"><b>About rich iMessage content</b><br>Quillbrook recovered 1 message(s) "
            "from "
            "Apple\u2019s encoded rich-text field.<br>1 Apple rich-link/iMessage-app preview metadata "
            "attachment(s) were "
            "hidden so internal <code>.pluginPayloadAttachment</code> filenames do not appear as "
            "messages.<br>1 record(s) "
            "contained no readable standalone text after decoding. These can be reactions, rich-link "
            "previews, "
            "stickers/app content, or other non-text iMessage events.</div>"
            "<div class=\"footer\">Generated locally. User attachments referenced: 3; available/exported: 2; "
            "unresolved/unavailable: 1.</div></div></body></html>")
            .arg(zone);
    // Compared byte for byte, so any change to the stylesheet, markup order or wording must be
    // made here too.
    EXPECT_EQ(html, expected);
    // The three limitations shown in the first legend are also written to Export_Notes.txt as
    // plain dashed lines.
    EXPECT_EQ(
        test::read_file(output + QStringLiteral("/Export_Notes.txt")),
        QByteArray("Export Notes / Limitations\n==========================\n"
                   "- 1 referenced attachment(s) were unavailable in this backup.\n"
                   "- 1 attachment/message metadata item(s) used content Quillbrook does not fully render.\n"
                   "- 1 message record(s) contained no standalone readable text after decoding.\n"));
    // Attachments copied out of the backup while building are removed afterwards, leaving only the
    // notes file.
    EXPECT_EQ(output_entries(), QStringList{QStringLiteral("Export_Notes.txt")})
        << "the temporary copies are gone";

    // The streamed document is the same, byte for byte, and only the kept messages are rendered.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The streaming overload takes the device first; the reader opened above is reused rather than
    // writing the backup again.
    build_html(sink, QStringLiteral("Friends & <Family>"), messages, f.open(), &*reader, output, options);
    EXPECT_EQ(QString::fromUtf8(sink.data()), expected);
}

TEST_F(TranscriptTest, EmptySelectionStillHasHeaderNoticesAndFooter) {
    f.add(QStringLiteral("x"), apple_ns(2020, 1, 1, 9, 0));
    const auto messages = f.messages();
    HtmlOptions options;
    options.include_attachments = false;
    // The 2020 message falls before date_from, so nothing is kept.
    options.date_from = QDate(2024, 1, 1);
    // A keyword is what makes the export count as filtered and adds the notice below.
    options.filter_options.keyword = QStringLiteral("anything");
    // Passes nullptr for the backup together with include_attachments off.
    const auto [html, kept] = build_html(QStringLiteral("T"), messages, f.open(), nullptr, output, options);
    EXPECT_TRUE(kept.empty());
    // With no ios_version the header says Unknown.
    EXPECT_TRUE(html.contains(QStringLiteral("<h1>T</h1><div>0 messages \u2022 iOS Unknown</div>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<div class=\"filternotice\"><b>Filtered export</b> \u2014 messages shown "
                       "may not be consecutive.</div>")));
    EXPECT_TRUE(html.endsWith(
        QStringLiteral("<div class=\"footer\">Generated locally. User attachments referenced: 0; "
                       "available/exported: 0; unresolved/unavailable: 0.</div></div></body></html>")));
    EXPECT_FALSE(html.contains(QStringLiteral("class=\"legend\"")));
    EXPECT_TRUE(output_entries().isEmpty())
        << "no notes file without limitations, no assets folder without attachments";

    // Dates and times alone do not make a filtered export.
    options.filter_options = {};
    // Time bounds and context lines alone leave the filtered notice out.
    options.filter_options.time_from = QTime(1, 0);
    options.filter_options.context = 5;
    EXPECT_FALSE(build_html(QStringLiteral("T"), messages, f.open(), nullptr, output, options)
                     .first.contains(QStringLiteral("Filtered export")));
}

// A destination that fills up while the transcript is written says so in the system's words.
TEST_F(TranscriptTest, FullDiskIsNamedAsSuch) {
    // Fifty bodies of 2000 characters are 100,000 characters of text, well beyond the 70000 the
    // device is given. Minute i keeps every time distinct.
    for (int i = 0; i < 50; ++i) {
        f.add(QString(2000, u'x'), apple_ns(2024, 1, 1, 9, i));
    }
    const auto messages = f.messages();
    test::FillingDevice disk(70000);
    HtmlOptions options;
    options.include_attachments = false;
    try {
        build_html(disk, QStringLiteral("T"), messages, f.open(), nullptr, output, options);
        // Reached only if build_html returns normally.
        ADD_FAILURE() << "a full disk went unnoticed";
    } catch (const Error& error) {
        // The message keeps the device's own error string after the fixed prefix.
        EXPECT_EQ(error.message(), QStringLiteral("Could not write the transcript: No space left on device"));
    }
}

TEST_F(TranscriptTest, DaySeparatorIsNeitherWrittenNorResetByUndatedMessages) {
    const qint64 a = f.add(QStringLiteral("a"), apple_ns(2024, 3, 5, 9, 0));
    const qint64 b = f.add(QStringLiteral("b"), std::nullopt);
    const qint64 c = f.add(QStringLiteral("c"), apple_ns(2024, 3, 5, 10, 0));
    // f.messages() would place the undated message first, so the three are reordered by hand to
    // put it between two messages of the same day.
    std::vector<MessageRecord> by_id = f.messages();
    std::vector<MessageRecord> ordered;
    for (const qint64 id : {a, b, c}) {
        ordered.push_back(*std::find_if(by_id.begin(), by_id.end(),
                                        [id](const MessageRecord& m) { return m.message_id == id; }));
    }
    HtmlOptions options;
    options.include_attachments = false;
    const QString html = build_html(QStringLiteral("T"), ordered, f.open(), nullptr, output, options).first;
    // One break for March 5: b writes none. Had b reset the remembered day, c would have opened a
    // second break.
    EXPECT_EQ(html.count(QStringLiteral("class=\"daybreak\"")), 1);
}

TEST_F(TranscriptTest, PackageLinksEveryAttachmentAndIndexesIt) {
    const qint64 m = f.add(QStringLiteral("files"), apple_ns(2024, 3, 5, 16, 7, 12), false, f.ann);
    f.attach(
        m, {device_path(QStringLiteral("aa/IMG_0042.HEIC")), QStringLiteral("image/heic"), std::nullopt, 4});
    f.attach(m, {device_path(QStringLiteral("bb/photo.jpg")), QStringLiteral("image/jpeg"),
                 QStringLiteral("a#b%.jpg"), 3});
    // An outgoing message with no text still counts as a message that copies attachments, so
    // progress reports 2 of 2.
    const qint64 sent = f.add(QString(), apple_ns(2024, 3, 5, 16, 8), true, f.ann);
    f.attach(sent, {device_path(QStringLiteral("cc/notes.txt")), QStringLiteral("text/plain"),
                    QStringLiteral("notes, v2.txt"), 5});
    backup.add_file(MEDIA, stored_path(QStringLiteral("aa/IMG_0042.HEIC")), "heic");
    backup.add_file(MEDIA, stored_path(QStringLiteral("bb/photo.jpg")), "jpg");
    backup.add_file(MEDIA, stored_path(QStringLiteral("cc/notes.txt")), "notes");
    const auto messages = f.messages();
    ContactLookup contacts;
    contacts.add(QStringLiteral("+15551230001"), QStringLiteral("Ann Lee"));
    HtmlOptions options;
    options.attachment_package = true;
    options.contact_lookup = &contacts;
    QStringList progress;
    options.status = [&](const QString& text) { progress << text; };
    const QString html =
        build_html(QStringLiteral("T"), messages, f.open(), open_backup(), output, options).first;
    // Every message that copies attachments is announced, since copying is what takes time.
    EXPECT_EQ(progress, (QStringList{QStringLiteral("Building transcript: message 1 of 2..."),
                                     QStringLiteral("Building transcript: message 2 of 2...")}));

    EXPECT_FALSE(html.contains(QStringLiteral("data:"))) << "a package embeds nothing";
    EXPECT_TRUE(
        html.contains(QStringLiteral("<div class=\"attach\"><a href=\"Attachments/ATT-0001_IMG_0042.HEIC\">"
                                     "IMG_0042.HEIC</a></div>")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("<div class=\"attach\"><img src=\"Attachments/ATT-0002_a%23b%25.jpg\">"
                                     "<a href=\"Attachments/ATT-0002_a%23b%25.jpg\">a#b%.jpg</a></div>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<div class=\"legend\"><b>Attachment Package</b><br>3 original attachment "
                       "file(s) were copied to the Attachments folder and indexed with SHA-256 "
                       "hashes in Attachment_Index.csv.</div>")));
    // Numbers run across the whole transcript in message order, not per message.
    EXPECT_EQ(QDir(output + QStringLiteral("/Attachments")).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("ATT-0001_IMG_0042.HEIC"), QStringLiteral("ATT-0002_a#b%.jpg"),
                           QStringLiteral("ATT-0003_notes, v2.txt")}));
    EXPECT_EQ(test::read_file(output + QStringLiteral("/Attachments/ATT-0003_notes, v2.txt")),
              QByteArray("notes"));
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash("notes", QCryptographicHash::Sha256).toHex());
    const QByteArray index = test::read_file(output + QStringLiteral("/Attachment_Index.csv"));
    // The index starts with a UTF-8 byte order mark, ends rows with CRLF and writes times with
    // their UTC offset.
    EXPECT_TRUE(index.startsWith(
        "\xEF\xBB\xBF"
        "Attachment,ExportedFile,OriginalName,MessageDateTime,Direction,Sender,MimeType,Bytes,"
        "SHA256,MessageID\r\n"
        "ATT-0001,ATT-0001_IMG_0042.HEIC,IMG_0042.HEIC,2024-03-05 16:07:12 -0500,Incoming,"
        "Ann Lee (+15551230001),image/heic,4,"));
    // Fields holding commas are quoted, and a sent message reads Outgoing from Me. The row ends
    // with the SHA-256 of the copied bytes and the message id.
    EXPECT_TRUE(
        index.contains("ATT-0003,\"ATT-0003_notes, v2.txt\",\"notes, v2.txt\",2024-03-05 16:08:00 -0500,"
                       "Outgoing,Me,text/plain,5," +
                       sha.toLatin1() + "," + QByteArray::number(sent) + "\r\n"));
    // The package verifies as it stands.
    const AttachmentVerification verified = verify_attachment_package(output);
    EXPECT_TRUE(verified.ok);
    EXPECT_EQ(verified.verified, 3);
}

// Names as a backup may hold them still give a package that verifies and links that lead to its files.
TEST_F(TranscriptTest, PackageOfOddNamesVerifiesAsExported) {
    // 130 characters whose 120th is a space, and one with control characters.
    const QString long_name =
        QString(119, u'x') + QStringLiteral(" ") + QString(6, u'y') + QStringLiteral(".jpg");
    const QString control_name = QStringLiteral("\x1b[31mred\a.txt");
    const qint64 m = f.add(QStringLiteral("files"), apple_ns(2024, 3, 5, 16, 7, 12), false, f.ann);
    f.attach(m, {device_path(QStringLiteral("aa/long.jpg")), QStringLiteral("image/jpeg"), long_name, 3});
    f.attach(m, {device_path(QStringLiteral("bb/c.txt")), QStringLiteral("text/plain"), control_name, 1});
    backup.add_file(MEDIA, stored_path(QStringLiteral("aa/long.jpg")), "jpg");
    backup.add_file(MEDIA, stored_path(QStringLiteral("bb/c.txt")), "c");
    const auto messages = f.messages();
    HtmlOptions options;
    options.attachment_package = true;
    const QString html =
        build_html(QStringLiteral("T"), messages, f.open(), open_backup(), output, options).first;

    // The long name keeps only its first 119 x characters; the space and everything after it,
    // extension included, are dropped.
    const QString first = QStringLiteral("ATT-0001_") + QString(119, u'x');
    // Each control character becomes an underscore while the printable rest stays.
    const QString second = QStringLiteral("ATT-0002__[31mred_.txt");
    EXPECT_EQ(QDir(output + QStringLiteral("/Attachments")).entryList(QDir::Files, QDir::Name),
              (QStringList{first, second}));
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"Attachments/") + first + QStringLiteral("\">")));
    const AttachmentVerification verified = verify_attachment_package(output);
    // On a failure the formatted report names what did not verify.
    EXPECT_TRUE(verified.ok) << format_attachment_verification_report(verified).toStdString();
    EXPECT_EQ(verified.verified, 2);
}

TEST_F(TranscriptTest, EmbeddingOffStillShowsPicturesButNotOtherFiles) {
    const qint64 m = f.add(QStringLiteral("x"), apple_ns(2024, 3, 5, 9, 0));
    f.attach(m, {device_path(QStringLiteral("aa/a.jpg")), QStringLiteral("image/jpeg"),
                 QStringLiteral("a.jpg"), 3});
    f.attach(m, {device_path(QStringLiteral("bb/b.heic")), QStringLiteral("image/heic"),
                 QStringLiteral("b.heic"), 3});
    f.attach(m, {device_path(QStringLiteral("cc/c.mov")), std::nullopt, QStringLiteral("c.mov"), 3});
    backup.add_file(MEDIA, stored_path(QStringLiteral("aa/a.jpg")), "abc");
    backup.add_file(MEDIA, stored_path(QStringLiteral("bb/b.heic")), "abc");
    backup.add_file(MEDIA, stored_path(QStringLiteral("cc/c.mov")), "abc");
    const auto messages = f.messages();
    HtmlOptions options;
    // With embedding off the JPEG picture is still embedded, while the HEIC and the movie become
    // plain labels.
    options.embed_attachment_data = false;
    const QString html =
        build_html(QStringLiteral("T"), messages, f.open(), open_backup(), output, options).first;
    EXPECT_TRUE(
        html.contains(QStringLiteral("<div class=\"attach\"><img src=\"data:image/jpeg;base64,YWJj\"><a "
                                     "href=\"data:image/jpeg;base64,YWJj\">a.jpg</a></div>"
                                     "<div class=\"attach\"><span>[Attachment: b.heic]</span></div>"
                                     "<div class=\"attach\"><span>[Attachment: c.mov]</span></div>")));
    options.embed_attachment_data = true;
    // c.mov was attached with no type, so video/quicktime can only come from its extension.
    EXPECT_TRUE(build_html(QStringLiteral("T"), messages, f.open(), &*reader, output, options)
                    .first.contains(QStringLiteral("<a href=\"data:video/quicktime;base64,YWJj\">c.mov</a>")))
        << "a missing type is guessed from the extension";
}

// HEIC and HEIF photos keep exactly what they had and gain a picture right after their link; a file
// that cannot be shown as one gains nothing, and switched off nothing changes at all.
TEST_F(TranscriptTest, HeicPhotosGainAPictureAfterTheirLink) {
    const QByteArray upright = test::make_heic(test::HeicSpec{});
    const QByteArray turned = test::make_heic(test::HeicSpec{.orientation = 6});
    const struct {
        const char* name;
        const char* type;
        QByteArray bytes;
        bool picture;
    } photos[] = {
        {"IMG_0001.HEIC", "image/heic", upright, true},
        {"IMG_0002.heif", "", turned, true},
        {"IMG_0003.HEIC", "image/heic", test::make_jpeg(4, 4), false}, // a JPEG by another name
        {"IMG_0004.HEIC", "image/heic", upright.left(upright.size() / 2), false},
    };
    const qint64 m = f.add(QStringLiteral("photos"), apple_ns(2024, 3, 5, 9, 0));
    for (const auto& photo : photos) {
        const QString name = QString::fromUtf8(photo.name);
        // An entry with an empty type attaches no type, so IMG_0002.heif is recognised by its
        // extension alone.
        f.attach(m, {device_path(QStringLiteral("aa/") + name),
                     *photo.type ? std::optional<QString>(QString::fromUtf8(photo.type)) : std::nullopt, name,
                     photo.bytes.size()});
        backup.add_file(MEDIA, stored_path(QStringLiteral("aa/") + name), photo.bytes);
    }
    const auto messages = f.messages();
    // Opened once; every build below reads from the same reader.
    open_backup();

    // No attachment here is typed image/jpeg, so this pattern matches only the added pictures.
    static const QRegularExpression picture(
        QStringLiteral("<img src=\"data:image/jpeg;base64,([A-Za-z0-9+/=]*)\">"));
    const struct {
        const char* name;
        bool package;
        bool embed;
        const char* before_picture; // what the picture of IMG_0001.HEIC follows
    } modes[] = {
        {"embedded", false, true, "\">IMG_0001.HEIC</a>"},
        {"not embedded", false, false, "<span>[Attachment: IMG_0001.HEIC]</span>"},
        {"package", true, false, "<a href=\"Attachments/ATT-0001_IMG_0001.HEIC\">IMG_0001.HEIC</a>"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        QString documents[2];
        for (const bool pictures : {false, true}) {
            // Each mode and switch setting gets its own folder, so one run's package never meets
            // another's files.
            const QString folder = output + u'/' + QString::fromUtf8(mode.name) + (pictures ? u'1' : u'0');
            ASSERT_TRUE(QDir().mkpath(folder));
            HtmlOptions options;
            options.attachment_package = mode.package;
            options.embed_attachment_data = mode.embed;
            options.heic_pictures = pictures;
            // Indexed by the switch: documents[0] without pictures, documents[1] with them.
            documents[pictures] =
                build_html(QStringLiteral("T"), messages, f.open(), &*reader, folder, options).first;
            if (mode.package) {
                // The package holds the originals alone, and verifies.
                EXPECT_EQ(QDir(folder + QStringLiteral("/Attachments")).entryList(QDir::Files).size(), 4);
                EXPECT_EQ(test::read_file(folder + QStringLiteral("/Attachments/ATT-0002_IMG_0002.heif")),
                          turned);
                const AttachmentVerification verified = verify_attachment_package(folder);
                EXPECT_TRUE(verified.ok);
                EXPECT_EQ(verified.verified, 4);
            }
        }
        const QString& off = documents[0];
        const QString& on = documents[1];
        EXPECT_FALSE(off.contains(QStringLiteral("data:image/jpeg")));

        // The pictures come right after the link (or the label) of the two photos that can be shown.
        QStringList pictures;
        for (auto it = picture.globalMatch(on); it.hasNext();) {
            pictures << it.next().captured(1);
        }
        // Only the upright and turned photos decode; the disguised JPEG and the half file add
        // nothing.
        ASSERT_EQ(pictures.size(), 2);
        EXPECT_TRUE(on.contains(QString::fromUtf8(mode.before_picture) +
                                QStringLiteral("<img src=\"data:image/jpeg;base64,") + pictures[0] +
                                QStringLiteral("\"></div>")));
        QString without = on;
        // Removing every picture from the document with pictures must give the document without
        // them exactly.
        without.remove(picture);
        EXPECT_EQ(without, off) << "nothing else changes";

        const RgbImage first = test::decode_jpeg(QByteArray::fromBase64(pictures[0].toLatin1()));
        EXPECT_EQ(std::make_pair(first.width, first.height), std::make_pair(64, 48));
        // The upright picture stays 64 × 48 with red at the top; y = 5 of 48 is in the red half.
        EXPECT_TRUE(test::near(test::pixel(first, 32, 5), test::RED));
        const RgbImage second = test::decode_jpeg(QByteArray::fromBase64(pictures[1].toLatin1()));
        // The turned photo is 48 × 64 with red on the right, where x = 43 of 48 lies.
        EXPECT_EQ(std::make_pair(second.width, second.height), std::make_pair(48, 64));
        EXPECT_TRUE(test::near(test::pixel(second, 43, 32), test::RED));
    }
}

TEST_F(TranscriptTest, AmbiguousExcludedAndChosenAttachments) {
    // An empty text with attachments is not shown as an unresolved record, as checked below.
    const qint64 m = f.add(QString(), apple_ns(2024, 3, 5, 9, 0));
    f.attach(m, {device_path(QStringLiteral("aa/twice.jpg")), QStringLiteral("image/jpeg"),
                 QStringLiteral("twice.jpg"), 3});
    f.attach(m, {device_path(QStringLiteral("bb/skip.jpg")), QStringLiteral("image/jpeg"),
                 QStringLiteral("skip.jpg"), 3});
    // A path outside ~/Library/SMS/Attachments has no stored counterpart and is reported as
    // unavailable.
    f.attach(m, {QStringLiteral("/var/mobile/odd/place.jpg"), QStringLiteral("image/jpeg"),
                 QStringLiteral("place.jpg"), 3});
    backup.add_file(MEDIA, stored_path(QStringLiteral("aa/twice.jpg")), "one");
    // The same stored path under two domains makes twice.jpg ambiguous, so it is flagged for
    // review rather than picked.
    backup.add_file(QStringLiteral("HomeDomain"), stored_path(QStringLiteral("aa/twice.jpg")), "two");
    backup.add_file(MEDIA, stored_path(QStringLiteral("bb/skip.jpg")), "abc");
    const auto messages = f.messages();
    HtmlOptions options;
    // A choice built with true and an empty candidate excludes the file; choices are keyed by
    // stored path.
    options.attachment_choices[stored_path(QStringLiteral("bb/skip.jpg"))] = AttachmentChoice{true, {}};
    QString html = build_html(QStringLiteral("T"), messages, f.open(), open_backup(), output, options).first;
    EXPECT_TRUE(html.contains(
        QStringLiteral("<div class=\"attach\">[Attachment needs review: multiple possible files "
                       "were found in this backup: twice.jpg]</div>")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("<div class=\"attach\">[Attachment excluded by user after candidate "
                                     "review: skip.jpg]</div>")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("[Attachment referenced by this message was unavailable in this backup: "
                                     "place.jpg]")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("1 attachment(s) need review and were not guessed automatically.<br>1 "
                                     "referenced attachment(s) were unavailable in this backup.<br>1 "
                                     "attachment(s) were excluded by the user.")));
    EXPECT_FALSE(html.contains(QStringLiteral("class=\"systemnote\"")))
        << "a message with attachments is not unresolved";

    // Picking the HomeDomain copy by file id, domain and path settles the ambiguity. dHdv is the
    // base64 of two, that copy's bytes.
    options.attachment_choices[stored_path(QStringLiteral("aa/twice.jpg"))] = chosen(
        test::backup_file_id(QStringLiteral("HomeDomain"), stored_path(QStringLiteral("aa/twice.jpg"))),
        QStringLiteral("HomeDomain"), stored_path(QStringLiteral("aa/twice.jpg")));
    html = build_html(QStringLiteral("T"), messages, f.open(), &*reader, output, options).first;
    EXPECT_TRUE(html.contains(QStringLiteral("data:image/jpeg;base64,dHdv"))) << "the chosen copy (\"two\")";

    // A file id that names no file in the backup is reported as a processing failure, not as a
    // missing file.
    options.attachment_choices[stored_path(QStringLiteral("aa/twice.jpg"))] = chosen(
        QStringLiteral("0000"), QStringLiteral("HomeDomain"), stored_path(QStringLiteral("aa/twice.jpg")));
    html = build_html(QStringLiteral("T"), messages, f.open(), &*reader, output, options).first;
    EXPECT_TRUE(html.contains(
        QStringLiteral("[Attachment processing failed; Quillbrook did not treat this as a missing "
                       "file: twice.jpg]")));
}

TEST_F(TranscriptTest, AttachmentQueryFailureIsNotedAndTheRestRenders) {
    const qint64 m = f.add(QStringLiteral("before"), apple_ns(2024, 3, 5, 9, 0));
    f.attach(m, {device_path(QStringLiteral("aa/a.jpg")), QStringLiteral("image/jpeg"),
                 QStringLiteral("a.jpg"), 3});
    f.add(QStringLiteral("after"), apple_ns(2024, 3, 5, 9, 1));
    const auto messages = f.messages();
    // Dropping the attachment table makes the lookup fail for every message, including the one
    // with no attachments, so the note appears twice.
    SqliteDb& db = f.damage(QStringLiteral("DROP TABLE attachment"));
    const QString html = build_html(QStringLiteral("T"), messages, db, open_backup(), output, {}).first;
    EXPECT_EQ(html.count(QStringLiteral(
                  "[Attachment processing failed for this message; the export continues with a "
                  "limitation note.]")),
              2);
    EXPECT_TRUE(html.contains(
        QStringLiteral("2 attachment lookup/processing operation(s) failed and were not reported "
                       "as missing content.")));
    // The message after the failure still renders.
    EXPECT_TRUE(html.contains(QStringLiteral(">after<")));
}

TEST_F(TranscriptTest, PluginOnlyMessageShowsTheRichLinkNote) {
    const qint64 m = f.add(QString(), apple_ns(2024, 3, 5, 9, 0));
    // No type and no transfer name; the .pluginPayloadAttachment extension alone marks it as
    // preview metadata.
    f.attach(m, {device_path(QStringLiteral("aa/x.pluginPayloadAttachment")), std::nullopt, std::nullopt, 3});
    const auto messages = f.messages();
    const QString html = build_html(QStringLiteral("T"), messages, f.open(), open_backup(), output, {}).first;
    EXPECT_TRUE(
        html.contains(QStringLiteral("<div class=\"systemnote\">[Rich-link preview or iMessage app content; "
                                     "Apple stored preview metadata rather than standalone text.]</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral(
        "1 attachment/message metadata item(s) used content Quillbrook does not fully render.")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("1 Apple rich-link/iMessage-app preview metadata attachment(s) were hidden")));
    // The hidden payload is not a user attachment, so nothing counts as referenced.
    EXPECT_TRUE(html.contains(QStringLiteral("User attachments referenced: 0;")));
}

TEST_F(TranscriptTest, PackageWithoutAttachmentsHasAHeaderOnlyIndex) {
    f.add(QStringLiteral("x"), apple_ns(2024, 3, 5, 9, 0));
    const auto messages = f.messages();
    HtmlOptions options;
    options.attachment_package = true;
    const QString html =
        build_html(QStringLiteral("T"), messages, f.open(), open_backup(), output, options).first;
    EXPECT_TRUE(html.contains(QStringLiteral("<br>0 original attachment file(s) were copied")));
    // One newline means only the header row, since each row ends in CRLF.
    EXPECT_EQ(test::read_file(output + QStringLiteral("/Attachment_Index.csv")).count('\n'), 1);
    // The Attachments folder is created even when there is nothing to copy.
    EXPECT_EQ(output_entries(),
              (QStringList{QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments")}));
}

// A device that refuses every write, like a full disk.
class FullDevice : public QIODevice {
public:
    // Opened at construction so build_html can write at once; every write then fails.
    FullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override {
        // The tests compare the error message, so this string must pass through into it.
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
};

TEST_F(TranscriptTest, FailuresPassOnAndTheTemporaryCopiesGo) {
    // 2 << 20 is 2,097,152 characters. FullDevice refuses even the first write, and the output
    // folder must still end up empty.
    const qint64 m = f.add(QString(QStringLiteral("y")).repeated(2 << 20), apple_ns(2024, 3, 5, 9, 0));
    f.attach(m, {device_path(QStringLiteral("aa/a.jpg")), QStringLiteral("image/jpeg"),
                 QStringLiteral("a.jpg"), 3});
    backup.add_file(MEDIA, stored_path(QStringLiteral("aa/a.jpg")), "abc");
    const auto messages = f.messages();
    FullDevice full;
    try {
        build_html(full, QStringLiteral("T"), messages, f.open(), open_backup(), output, {});
        ADD_FAILURE() << "a full disk must fail the transcript";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not write the transcript: No space left on device"));
    }
    // No temporary copy and no notes file remain after the failure.
    EXPECT_TRUE(output_entries().isEmpty());

    // An "Attachments" that cannot be a folder ends the package before anything is copied.
    test::write_file(output + QStringLiteral("/Attachments"), "a file in the way");
    HtmlOptions options;
    options.attachment_package = true;
    EXPECT_THROW(build_html(QStringLiteral("T"), messages, f.open(), &*reader, output, options), Error);
    // Only the blocking file remains; no index and no copies were written.
    EXPECT_EQ(output_entries(), QStringList{QStringLiteral("Attachments")});
}

TEST(AttachmentDataUri, TypeGivenGuessedOrGeneric) {
    test::TempHome home;
    const QString a = home.file(QStringLiteral("photo.PNG"));
    // 100000 bytes gives a long base64 text, which the last check requires to contain no line
    // breaks.
    test::write_file(a, QByteArray(100000, '\x01'));
    const QString expected_data = QString::fromLatin1(QByteArray(100000, '\x01').toBase64());
    // A given type is trimmed of spaces and used as it is.
    EXPECT_EQ(_attachment_data_uri(a, QStringLiteral("  image/x-test ")),
              QStringLiteral("data:image/x-test;base64,") + expected_data);
    // Without a type, the type is guessed from the extension in any case, so .PNG gives image/png.
    EXPECT_EQ(_attachment_data_uri(a), QStringLiteral("data:image/png;base64,") + expected_data);
    const QString b = home.file(QStringLiteral("blob.unknownext"));
    test::write_file(b, "hi");
    // An unknown extension falls back to application/octet-stream.
    EXPECT_EQ(_attachment_data_uri(b), QStringLiteral("data:application/octet-stream;base64,aGk="));
    EXPECT_FALSE(_attachment_data_uri(a).contains(u'\n'));
}

} // namespace
} // namespace qb
