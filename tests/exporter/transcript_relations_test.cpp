/*
 * Tests that an exported transcript shows how messages relate and that the JSON Lines and CSV
 * exports carry the same facts. Covered are reactions as chips under the part they name, reactions
 * to absent messages as event lines, replies quoting the message they answer, edits with earlier
 * versions, unsent placeholders, effects, and unreadable metadata shown as stored. The
 * RelationsTranscript fixture fills a conversation through add, react or add_spec, renders it with
 * build_html, and splits the document into rows with rows() for the assertions. The last test
 * checks that relations off, or a database without the relation columns, gives the same bytes as a
 * plain export.
 */
#include "backup/backup_reader.h"
#include "common/json.h"
#include "contacts/contact_lookup.h"
#include "export_fixture.h"
#include "exporter/csv_export.h"
#include "exporter/html_transcript.h"
#include "exporter/jsonl_export.h"
#include "exporter/message_card.h"
#include "support/backup_builder.h"
#include "support/fixtures/keyed_archive_builder.h"
#include "support/fixtures/related_conversation.h"

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// A conversation in the layout of a recent system, exported with relations shown.
class RelationsTranscript : public ::testing::Test {
protected:
    // Each test gets a fresh conversation. It must be declared before output, whose initializer
    // reads f.home, because members are initialized in declaration order.
    test::ConversationFixture f{test::SmsSchema::Ios18};
    // The export folder lives inside the fixture's temporary home and is created in SetUp before
    // any export writes Export_Notes.txt there.
    QString output = f.home.file(QStringLiteral("out"));
    ContactLookup contacts;

    void SetUp() override {
        // ASSERT inside SetUp ends the test before its body runs if the folder cannot be made.
        ASSERT_TRUE(QDir().mkpath(output));
        contacts.add(QStringLiteral("+15551230001"), QStringLiteral("Ann Lee"));
    }
    // Adds one row whose associated_message_type gives the kind and associated_message_guid the
    // target, and returns its rowid. In these tests, 2000–2007 add a reaction, and 3000 and 3003
    // take back a 2000 and a 2003. text defaults to no text, so the row carries only the relation.
    qint64 react(qint64 type, const std::optional<QString>& target, qint64 date, qint64 handle,
                 bool from_me = false, const std::optional<QString>& emoji = std::nullopt,
                 const std::optional<QString>& text = {}) {
        return f.add_spec({.text = text,
                           .date = date,
                           .is_from_me = from_me,
                           .handle_id = handle,
                           .associated_message_type = type,
                           .associated_message_guid = target,
                           .associated_message_emoji = emoji});
    }
    // Builds a target of the form "p:N/<guid>". For example, part(m, 1) names the message's second
    // part, which is the caption in the photo test below.
    QString part(qint64 message, int n = 0) { return QStringLiteral("p:%1/").arg(n) + f.guid(message); }
    // Attachments are off by default so that build_html can run with no backup reader, and the
    // contact lookup turns the fixture's number into "Ann Lee".
    HtmlOptions options(bool relations = true) {
        HtmlOptions o;
        o.include_attachments = false;
        o.contact_lookup = &contacts;
        o.message_relations = relations;
        return o;
    }
    // Renders the conversation as loaded with relations and keeps only the document, the first
    // element of build_html's pair.
    QString html(const HtmlOptions& o) {
        const auto messages = f.related_messages();
        return build_html(QStringLiteral("T"), messages, f.open(), nullptr, output, o).first;
    }
    // The document's message rows, one string each.
    static QStringList rows(const QString& document) {
        // The lazy match runs from a msgrow div to the first "</div></div>" that is followed by
        // the next msgrow, daybreak, legend or footer div. This also catches "msgrow line" and
        // "msgrow unsent" rows. A row with none of those after it is not matched. The expression
        // is static, so it is compiled once for all calls.
        static const QRegularExpression row(
            QStringLiteral("<div class=\"msgrow[^\"]*\".*?</div></div>(?=<div "
                           "class=\"(?:msgrow|daybreak|legend|footer))"));
        QStringList out;
        for (auto it = row.globalMatch(document); it.hasNext();) {
            // captured(0) is the whole match, so each string holds the full markup of one row.
            out << it.next().captured(0);
        }
        return out;
    }
};

// Every kind of reaction becomes a chip under its message, in time order, with its glyph, who and when;
// a reaction taken back stays, struck through, with the time it was removed; the reaction rows are no
// bubbles of their own, but the header still counts them.
TEST_F(RelationsTranscript, ReactionsAreChipsUnderTheirMessage) {
    // The target is Ann's message at 9:00, earlier than every reaction, so the chips follow it in
    // time order.
    const qint64 target = f.add(QStringLiteral("Found the trail"), apple_ns(2024, 5, 3, 9, 0), false, f.ann);
    // Each kind's expected glyph. Only 2006 stores its own emoji, which then becomes the glyph.
    const struct {
        qint64 type;
        const char* glyph;
        std::optional<QString> emoji;
    } kinds[] = {
        {2000, "\u2764\uFE0F", {}},
        {2001, "\U0001F44D", {}},
        {2002, "\U0001F44E", {}},
        {2003, "\U0001F602", {}},
        {2004, "\u203C\uFE0F", {}},
        {2005, "\u2753", {}},
        {2006, "\U0001F525", QStringLiteral("\U0001F525")},
    };
    // Starting at minute 1 puts the seven reactions at 9:01 through 9:07.
    int minute = 1;
    for (const auto& kind : kinds) {
        react(kind.type, part(target), apple_ns(2024, 5, 3, 9, minute++), f.bob, false, kind.emoji);
    }
    // The same handle with from_me true is shown as "You". This love at 9:30 is the one the next
    // row takes back.
    react(2000, part(target), apple_ns(2024, 5, 3, 9, 30), f.ann, true);
    // A 3000 the next morning takes back the 9:30 love. The chip stays, marked removed, with that
    // time.
    react(3000, part(target), apple_ns(2024, 5, 4, 8, 15), f.ann, true);
    const QString document = html(options());

    // The header counts 10 rows: the target, seven reactions, the love and its removal. Only the
    // target is a bubble.
    const QStringList bubbles = rows(document);
    ASSERT_EQ(bubbles.size(), 1) << "reaction rows are no bubbles";
    EXPECT_TRUE(document.contains(QStringLiteral("<div>10 messages \u2022 iOS Unknown</div>")));
    // The chips are built in the same order as they were added. arg with width 2 and fill '0'
    // turns minute 1 into "01", so the title reads 09:01:00 while the short time reads 9:01.
    QString expected_chips = QStringLiteral("<div class=\"reactions\">");
    minute = 1;
    for (const auto& kind : kinds) {
        expected_chips +=
            QStringLiteral("<span class=\"chip\" title=\"bob@example.com, 2024-05-03 09:%1:00 AM "
                           "EDT\"><span class=\"what\"><span class=\"g\">%2</span> "
                           "bob@example.com</span><span class=\"ct\"> 9:%1 AM</span></span>")
                .arg(minute++, 2, 10, QLatin1Char('0'))
                .arg(QString::fromUtf8(kind.glyph));
    }
    // The removed love sorts last (9:30). Its title adds the removal time, and its text adds
    // "removed May 4, 8:15 AM".
    expected_chips += QStringLiteral(
        "<span class=\"chip removed\" title=\"You, 2024-05-03 09:30:00 AM EDT; removed 2024-05-04 08:15:00 "
        "AM "
        "EDT\"><span class=\"what\"><span class=\"g\">\u2764\uFE0F</span> You</span><span class=\"ct\"> 9:30 "
        "AM</span> removed May 4, 8:15 AM</span></div>");
    // The chips must follow the message text directly inside its bubble.
    EXPECT_TRUE(bubbles[0].contains(QStringLiteral("Found the trail") + expected_chips))
        << bubbles[0].toStdString();
    // The stylesheet strikes through a removed chip's text, and print shows the short times.
    EXPECT_TRUE(document.contains(QStringLiteral(".chip.removed .what{text-decoration:line-through}")));
    EXPECT_TRUE(document.contains(QStringLiteral("@media print{.chip .ct{display:inline}}")));
    // Of the 9 relation rows, 8 are reactions shown as chips; the ninth is the removal itself.
    EXPECT_TRUE(
        document.contains(QStringLiteral("9 of the 10 messages counted above are reactions or the "
                                         "removal of one.<br>8 reaction(s) are shown on the message")));
}

// Reactions go under the part they name: the text, one attachment or a preview balloon; a sticker shows
// its picture, taken from the reaction's own attachment.
TEST_F(RelationsTranscript, ReactionsSitUnderThePartTheyName) {
    // The backup holds the attachment bytes so that build_html can embed them as data URLs.
    test::BackupBuilder backup;
    // Stores the bytes under MediaDomain and returns the path as the message table records it,
    // with a "~/" prefix.
    const auto stored = [&](const QString& name, const QByteArray& bytes) {
        backup.add_file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/") + name,
                        bytes);
        return QStringLiteral("~/Library/SMS/Attachments/") + name;
    };
    const qint64 photo =
        f.add(QStringLiteral("\uFFFCLook at this"), apple_ns(2024, 5, 3, 9, 0), false, f.ann);
    // Size 3 matches the three bytes stored for view.png.
    f.attach(photo, {stored(QStringLiteral("aa/view.png"), "png"), QStringLiteral("image/png"),
                     QStringLiteral("view.png"), 3});
    react(2001, part(photo, 1), apple_ns(2024, 5, 3, 9, 1), f.bob); // the caption
    react(2000, part(photo, 0), apple_ns(2024, 5, 3, 9, 2), f.bob); // the picture
    // A "bp:" target names the preview balloon. Its chip lands in the attachment's reaction block,
    // after the love.
    react(2003, QStringLiteral("bp:") + f.guid(photo), apple_ns(2024, 5, 3, 9, 3), f.bob);
    // Part 7 does not exist. Its chip gets a block of its own after the others, just before the
    // time.
    react(2005, part(photo, 7), apple_ns(2024, 5, 3, 9, 4), f.bob); // a part the message does not show
    // A 2007 row is a sticker. Its own attachment, added next, is shown as an image in place of a
    // glyph.
    const qint64 sticker = react(2007, part(photo, 0), apple_ns(2024, 5, 3, 9, 5), f.ann, true);
    f.attach(sticker, {stored(QStringLiteral("bb/star.png"), "star"), QStringLiteral("image/png"),
                       QStringLiteral("star.png"), 4});
    // The backup must be on disk before the reader opens it.
    backup.write(f.home.file(QStringLiteral("backup")));
    BackupReader reader(f.home.file(QStringLiteral("backup")));
    HtmlOptions o = options();
    // Attachments are on only here, since this test needs the images in the markup.
    o.include_attachments = true;
    const auto messages = f.related_messages();
    const QString document = build_html(QStringLiteral("T"), messages, f.open(), &reader, output, o).first;

    // %1 is who, %2 the minute digit and %3 the glyph or image. QString::arg fills the lowest
    // marker first, so chip.arg(who).arg(n).arg(glyph) fills the markers in that order, and both
    // %1 occurrences take the name.
    const QString chip =
        QStringLiteral("<span class=\"chip\" title=\"%1, 2024-05-03 09:0%2:00 AM EDT\"><span "
                       "class=\"what\">%3 %1</span><span class=\"ct\"> 9:0%2 AM</span></span>");
    const QString g = QStringLiteral("<span class=\"g\">%1</span>");
    // The expected bubble reads: caption and its like; the attachment with its love, laugh and
    // sticker; then the part-7 question in its own block.
    const QString expected =
        QStringLiteral("Look at this<div class=\"reactions\">") +
        chip.arg(QStringLiteral("bob@example.com")).arg(1).arg(g.arg(QStringLiteral("\U0001F44D"))) +
        QStringLiteral("</div><div class=\"attach\"><img src=\"data:image/png;base64,cG5n\"><a "
                       "href=\"data:image/png;base64,cG5n\">view.png</a></div><div class=\"reactions\">") +
        chip.arg(QStringLiteral("bob@example.com")).arg(2).arg(g.arg(QStringLiteral("\u2764\uFE0F"))) +
        chip.arg(QStringLiteral("bob@example.com")).arg(3).arg(g.arg(QStringLiteral("\U0001F602"))) +
        chip.arg(QStringLiteral("You"))
            .arg(5)
            .arg(QStringLiteral("<img src=\"data:image/png;base64,c3Rhcg==\">")) +
        QStringLiteral("</div><div class=\"reactions\">") +
        chip.arg(QStringLiteral("bob@example.com")).arg(4).arg(g.arg(QStringLiteral("\u2753"))) +
        QStringLiteral("</div><div class=\"time\">");
    EXPECT_TRUE(document.contains(expected)) << document.toStdString();
    // Both the photo and the sticker count as exported attachments.
    EXPECT_TRUE(document.contains(QStringLiteral("User attachments referenced: 2; available/exported: 2;")))
        << "the sticker is an exported attachment too";
}

// A reaction whose message is not in the transcript is a line at its own time: the message's date and
// first words when it was filtered out, the text the reaction carries when the message is not in the
// backup; the notes count them. A reaction outside the dates stays on a message that is exported.
TEST_F(RelationsTranscript, ReactionsToMessagesOutsideTheTranscriptAreLines) {
    // This message falls outside the date range. Its quote is cut to its first 100 characters plus
    // an ellipsis, as the when string shows.
    const qint64 early = f.add(QString(120, u'w'), apple_ns(2024, 5, 1, 9, 0), false, f.ann);
    const qint64 kept = f.add(QStringLiteral("kept"), apple_ns(2024, 5, 3, 9, 0), true);
    // Both the laugh and its removal point at the filtered-out message, so each becomes a line of
    // its own.
    react(2003, part(early), apple_ns(2024, 5, 3, 10, 0), f.bob);
    react(3003, part(early), apple_ns(2024, 5, 3, 10, 1), f.bob);
    // "GONE" is a guid with no row. The reaction's own stored text supplies the quotation.
    react(2001, QStringLiteral("p:0/GONE"), apple_ns(2024, 5, 3, 10, 2), f.ann, false, {},
          QStringLiteral("Liked \u201CBring the bear spray\u201D"));
    // With no stored text, the line only says that the message is not in this backup.
    react(2000, QStringLiteral("p:0/ALSO-GONE"), apple_ns(2024, 5, 3, 10, 3), f.ann, true);
    // This reaction falls after the last day, but its target is exported, so it stays as a chip
    // with a short date.
    react(2002, part(kept), apple_ns(2024, 5, 9, 8, 0), f.bob); // after the last day
    HtmlOptions o = options();
    // The range is a single day, May 3, which drops the May 1 message.
    o.date_from = QDate(2024, 5, 3);
    o.date_to = QDate(2024, 5, 3);
    const QString document = html(o);

    // The quote of the dropped message: its date, then 100 w's and an ellipsis inside curly
    // quotes.
    const QString when = QStringLiteral("a message from 2024-05-01 09:00:00 AM EDT: \u201C") +
                         QString(100, u'w') + QStringLiteral("\u2026\u201D");
    const QString lines[] = {
        QStringLiteral("bob@example.com laughed at ") + when,
        QStringLiteral("bob@example.com removed a laugh from ") + when,
        QStringLiteral(
            "Ann Lee (+15551230001) liked a message that is not in this backup: \u201CBring the bear "
            "spray\u201D"),
        QStringLiteral("You loved a message that is not in this backup"),
    };
    // The four lines sit at 10:00 through 10:03 in the order they were added. Each line is
    // HTML-escaped, as the document escapes it.
    int minute = 0;
    for (const QString& line : lines) {
        EXPECT_TRUE(document.contains(
            QStringLiteral("<div class=\"msgrow line\"><div class=\"event\">") + _html_escape(line) +
            QStringLiteral("<div class=\"time\">2024-05-03 10:0%1:00 AM EDT</div></div></div>")
                .arg(minute++)))
            << line.toStdString();
    }
    EXPECT_TRUE(
        document.contains(QStringLiteral("<span class=\"g\">\U0001F44E</span> bob@example.com</span><span "
                                         "class=\"ct\"> May 9, 8:00 AM</span>")));
    // All four count as reactions to messages outside the transcript, both in the document's notes
    // and in Export_Notes.txt.
    EXPECT_TRUE(
        document.contains(QStringLiteral("4 reaction(s) react to a message that is not in this transcript")));
    EXPECT_TRUE(test::read_file(output + QStringLiteral("/Export_Notes.txt"))
                    .contains("- 4 reaction(s) react to a message that is not in this transcript"));
}

// A reply opens with its thread's first message: a link to its bubble when the document has it, its date
// when it was filtered out, a plain note when the backup does not have it.
TEST_F(RelationsTranscript, RepliesQuoteTheMessageTheyAnswer) {
    const qint64 root =
        f.add(QStringLiteral("Who brings the tent?"), apple_ns(2024, 5, 3, 9, 0), false, f.ann);
    // Each reply comes from bob's handle and names its thread's first message by guid and part.
    const auto reply_to = [&](const QString& guid, const QString& text, qint64 date, bool from_me) {
        return f.add_spec({.text = text,
                           .date = date,
                           .is_from_me = from_me,
                           .handle_id = f.bob,
                           .thread_originator_guid = guid,
                           .thread_originator_part = QStringLiteral("0:0:20")});
    };
    reply_to(f.guid(root), QStringLiteral("I can"), apple_ns(2024, 5, 3, 9, 1), false);
    reply_to(f.guid(root), QStringLiteral("Four-person, please"), apple_ns(2024, 5, 3, 9, 2), true);
    // This reply names a guid that has no row, so it gets the plain note.
    reply_to(QStringLiteral("NOT-HERE"), QStringLiteral("sure"), apple_ns(2024, 5, 3, 9, 3), false);
    // A bubble's id is "m-" plus its guid, and the link points there.
    const QString anchor = QStringLiteral("m-") + f.guid(root);
    const QString linked =
        QStringLiteral("<div class=\"quote\">\u21A9 <a href=\"#%1\">Ann Lee: \u201CWho brings "
                       "the tent?\u201D</a></div>")
            .arg(anchor);

    QString document = html(options());
    // The root row carries that id. Its class is "msgrow " with a trailing space, because it has
    // no extra class.
    EXPECT_TRUE(document.contains(
        QStringLiteral("<div class=\"msgrow \" id=\"%1\"><div class=\"bubble\">").arg(anchor)));
    // Both replies to the root open with the linked quote.
    EXPECT_EQ(document.count(linked), 2) << "a reply to a reply quotes the thread's first message";
    EXPECT_TRUE(document.contains(linked + QStringLiteral("Four-person, please")));
    EXPECT_TRUE(document.contains(QStringLiteral(
        "<div class=\"quote\">\u21A9 Reply to a message that is not in this backup</div>sure")));
    EXPECT_TRUE(document.contains(QStringLiteral("3 repl(ies) open with a quotation")));

    HtmlOptions o = options();
    // The keyword matches "Four-person" despite the case difference, so only that reply is kept.
    // Its quote then shows the root's sender and date in place of a link.
    o.filter_options.keyword = QStringLiteral("four");
    document = html(o);
    EXPECT_TRUE(
        document.contains(QStringLiteral("<div class=\"quote\">\u21A9 Ann Lee, 2024-05-03 09:00:00 AM EDT: "
                                         "\u201CWho brings the tent?\u201D</div>Four-person, please")))
        << "the original is not in this document";
}

// An edited message shows its final text with every earlier version (a caption's too), oldest first and
// with its time; an unsent message is a placeholder, the rest of a partly unsent one stays; a keyword
// finds a message by an earlier version.
TEST_F(RelationsTranscript, EditsAndUnsentMessages) {
    // Integer division turns the nanosecond date into whole seconds before the conversion to
    // double. The versions are stamped t, t+60 and t+150 seconds, which is 9:00:00, 9:01:00 and
    // 9:02:30.
    const double t = (apple_ns(2024, 5, 3, 9, 0) / 1000000000LL);
    // The last version equals the final text, so only "at 7" and "at 8" are listed as earlier
    // versions. The edit time comes from date_edited.
    f.add_spec(
        {.text = QStringLiteral("at 7:30"),
         .date = apple_ns(2024, 5, 3, 9, 0),
         .is_from_me = true,
         .message_summary_info = test::message_summary_info({{0,
                                                              {{QStringLiteral("at 7"), t},
                                                               {QStringLiteral("at 8"), t + 60},
                                                               {QStringLiteral("at 7:30"), t + 150}}}}),
         .date_edited = apple_ns(2024, 5, 3, 9, 2, 30)});
    f.add_spec({.text = QStringLiteral("\uFFFCSunrise"),
                .date = apple_ns(2024, 5, 3, 9, 5),
                .handle_id = f.ann,
                .message_summary_info = test::message_summary_info(
                    {{1, {{QStringLiteral("Sunrse"), t + 300}, {QStringLiteral("Sunrise"), t + 340}}}}),
                .date_edited = apple_ns(2024, 5, 3, 9, 5, 40)});
    // A row with no text whose part 0 is unsent becomes a placeholder row. The unsent time comes
    // from date_retracted.
    const qint64 unsent = f.add_spec({.date = apple_ns(2024, 5, 3, 9, 10),
                                      .handle_id = f.ann,
                                      .message_summary_info = test::message_summary_info({}, {0}),
                                      .date_retracted = apple_ns(2024, 5, 3, 9, 11)});
    // The text stays and the unsent note follows it, because only one part was taken back.
    f.add_spec({.text = QStringLiteral("the map stays"),
                .date = apple_ns(2024, 5, 3, 9, 12),
                .is_from_me = true,
                .message_summary_info = test::message_summary_info({}, {0}),
                .date_retracted = apple_ns(2024, 5, 3, 9, 13)});
    QString document = html(options());

    EXPECT_TRUE(document.contains(QStringLiteral(
        "at 7:30<div class=\"history\"><div>Edited 2024-05-03 09:02:30 AM EDT</div><div>Earlier "
        "version, 2024-05-03 09:00:00 AM EDT: at 7</div><div>Earlier version, 2024-05-03 09:01:00 AM "
        "EDT: at 8</div></div>")));
    EXPECT_TRUE(
        document.contains(QStringLiteral("Sunrise<div class=\"history\"><div>Edited 2024-05-03 09:05:40 AM "
                                         "EDT</div><div>Earlier version, 2024-05-03 09:05:00 AM EDT: "
                                         "Sunrse</div></div>")));
    EXPECT_TRUE(document.contains(
        QStringLiteral(
            "<div class=\"msgrow unsent\" id=\"m-%1\"><div class=\"bubble\"><div class=\"sender\">Ann Lee "
            "(+15551230001)</div><div class=\"unsentnote\">Ann Lee unsent a message</div><div "
            "class=\"history\"><div>Unsent 2024-05-03 09:11:00 AM EDT</div></div><div "
            "class=\"time\">2024-05-03 09:10:00 AM EDT</div></div></div>")
            .arg(f.guid(unsent))));
    EXPECT_TRUE(document.contains(
        QStringLiteral("the map stays<div class=\"unsentnote\">You unsent a message</div>")));
    // A placeholder is not the system note that reaction or unreadable rows get.
    EXPECT_FALSE(document.contains(QStringLiteral("class=\"systemnote\"")))
        << "an unsent message is not unreadable";
    // No object-replacement character may leak into the output.
    EXPECT_FALSE(document.contains(QChar(0xFFFC)));
    EXPECT_TRUE(
        document.contains(QStringLiteral("2 edited message(s) show their final text and every earlier "
                                         "version.<br>2 unsent message(s)")));

    HtmlOptions o = options();
    // "at 8" appears only in an earlier version, so with relations exactly the edited message is
    // kept.
    o.filter_options.keyword = QStringLiteral("at 8");
    document = html(o);
    EXPECT_EQ(rows(document).size(), 1) << document.toStdString();
    EXPECT_TRUE(document.contains(QStringLiteral("at 7:30<div class=\"history\">")));
    o.message_relations = false;
    // With relations off, the edit history is not searched, and no row matches.
    EXPECT_TRUE(rows(html(o)).isEmpty()) << "without relations the earlier versions are not searched";
}

TEST_F(RelationsTranscript, EffectsAreNamed) {
    // Known effect ids get a display name. The unknown id is expected to show as its last dotted
    // component.
    const std::pair<const char*, const char*> effects[] = {
        {"com.apple.MobileSMS.expressivesend.impact", "Slam"},
        {"com.apple.messages.effect.CKShootingStarEffect", "Shooting Star"},
        {"com.apple.messages.effect.CKBrandNewEffect", "CKBrandNewEffect"},
    };
    int minute = 0;
    for (const auto& [id, name] : effects) {
        // Each message's text is its effect's lowercased name, so the check can find the effect
        // note right after it.
        f.add_spec({.text = QString::fromLatin1(name).toLower(),
                    .date = apple_ns(2024, 5, 3, 9, minute++),
                    .handle_id = f.ann,
                    .expressive_send_style_id = QString::fromLatin1(id)});
    }
    const QString document = html(options());
    for (const auto& [id, name] : effects) {
        EXPECT_TRUE(
            document.contains(QString::fromLatin1(name).toLower() +
                              QStringLiteral("<div class=\"effect\">Sent with %1</div><div class=\"time\">")
                                  .arg(QString::fromLatin1(name))))
            << id;
    }
}

// What cannot be read is shown as it is stored and reported, never a failed export.
TEST_F(RelationsTranscript, UnreadableRelationsAreShownAsStored) {
    const qint64 target = f.add(QStringLiteral("hello"), apple_ns(2024, 5, 3, 9, 0), false, f.ann);
    // "x" is not a part number, so this target cannot be read.
    react(2000, QStringLiteral("p:x/") + f.guid(target), apple_ns(2024, 5, 3, 9, 1), f.bob);
    // This reaction has no target guid at all.
    react(2001, std::nullopt, apple_ns(2024, 5, 3, 9, 2), f.bob);
    // The bytes start like a binary plist but do not parse as one.
    f.add_spec({.text = QStringLiteral("as stored"),
                .date = apple_ns(2024, 5, 3, 9, 3),
                .handle_id = f.ann,
                .message_summary_info = QByteArray("bplist00 but not really")});
    const QString document = html(options());
    // Four rows: hello, the two unreadable reactions as system notes, and the message shown with
    // its text as stored.
    EXPECT_EQ(rows(document).size(), 4);
    EXPECT_EQ(document.count(QStringLiteral("<div class=\"systemnote\">[iMessage reaction or message-action "
                                            "metadata; no standalone text was stored.]</div>")),
              2);
    // The message keeps its text, and no history follows it.
    EXPECT_TRUE(document.contains(QStringLiteral(">as stored<div class=\"time\">")));
    EXPECT_TRUE(
        document.contains(QStringLiteral("2 reaction(s) do not say which message they react to in a form "
                                         "Quillbrook could read; they are shown as stored.<br>1 message(s) "
                                         "have an edit or unsend history Quillbrook could not read; they are "
                                         "shown as stored.")));
}

// Off, and on for a database without the relation columns, the transcript and the table are those of a
// plain export byte for byte, on a generated conversation with every kind of relation.
// The JSON Lines file says what the transcript shows, by row: a reaction row its kind and the part it
// names, the message its reactions with the rows that added and took them back, a reply the message it
// answers, an edited message its earlier versions, an unsent one when. Without relations resolved every
// one of those fields is null, and the rows are there all the same.
TEST_F(RelationsTranscript, JsonLinesNameTheRelationsByRow) {
    // The rows in this conversation: the target, a love, its removal, an emoji reaction, a reply,
    // an edited message and an unsent one.
    const qint64 target = f.add(QStringLiteral("Found the trail"), apple_ns(2024, 5, 3, 9, 0), false, f.ann);
    const qint64 love = react(2000, part(target), apple_ns(2024, 5, 3, 9, 1), f.bob);
    const qint64 unlove = react(3000, part(target), apple_ns(2024, 5, 3, 9, 2), f.bob);
    const qint64 fire =
        react(2006, part(target), apple_ns(2024, 5, 3, 9, 3), f.ann, true, QStringLiteral("\U0001F525"));
    const qint64 reply = f.add_spec({.text = QStringLiteral("Which one?"),
                                     .date = apple_ns(2024, 5, 3, 9, 4),
                                     .is_from_me = true,
                                     .thread_originator_guid = f.guid(target),
                                     .thread_originator_part = QStringLiteral("0:0:15")});
    // Whole seconds, as above, so the earlier version is stamped 9:05:00 and the final one
    // 9:06:00.
    const double t = (apple_ns(2024, 5, 3, 9, 5) / 1000000000LL);
    f.add_spec({.text = QStringLiteral("at 7:30"),
                .date = apple_ns(2024, 5, 3, 9, 5),
                .is_from_me = true,
                .message_summary_info = test::message_summary_info(
                    {{0, {{QStringLiteral("at 7"), t}, {QStringLiteral("at 7:30"), t + 60}}}}),
                .date_edited = apple_ns(2024, 5, 3, 9, 6)});
    f.add_spec({.date = apple_ns(2024, 5, 3, 9, 10),
                .handle_id = f.ann,
                .message_summary_info = test::message_summary_info({}, {0}),
                .date_retracted = apple_ns(2024, 5, 3, 9, 11)});

    // Builds a new model for each call and gathers relations as the options say. It then writes
    // JSON Lines (a header line, then one line per row) and parses every non-empty line. A line
    // that fails to parse becomes a null value, so the field checks fail rather than crash.
    const auto lines = [&](bool relations) {
        const auto messages = f.related_messages();
        ConversationModel model(messages);
        HtmlOptions o = options(relations);
        gather_for_transcript(model, f.open(), o);
        const QString path = output + QStringLiteral("/conversation.jsonl");
        export_jsonl(path, {}, model, filter_messages(messages, f.open()), nullptr, &contacts);
        std::vector<nlohmann::ordered_json> out;
        for (const QByteArray& line : test::read_file(path).split('\n')) {
            if (!line.isEmpty()) {
                out.push_back(parse_json_bounded(line).value_or(nlohmann::ordered_json()));
            }
        }
        return out;
    };
    const auto on = lines(true);
    // One header line plus seven rows, in order: target, love, removal, fire, reply, edit, unsent.
    ASSERT_EQ(on.size(), 8u) << "the first line and every row, reactions included";
    EXPECT_EQ(on[0]["options"]["message_relations"], true);
    const auto& found = on[1];
    EXPECT_EQ(found["guid"], f.guid(target).toStdString());
    // The target lists its two reactions. The removal row is not one of them but appears as the
    // love's removed_by_rowid.
    ASSERT_EQ(found["reactions"].size(), 2u);
    EXPECT_EQ(found["reactions"][0]["kind"], "loved");
    EXPECT_EQ(found["reactions"][0]["rowid"], love);
    EXPECT_EQ(found["reactions"][0]["removed_by_rowid"], unlove);
    EXPECT_EQ(found["reactions"][1]["kind"], "emoji");
    EXPECT_EQ(found["reactions"][1]["emoji"], "\U0001F525");
    EXPECT_EQ(found["reactions"][1]["rowid"], fire);
    EXPECT_TRUE(found["reactions"][1]["removed_by_rowid"].is_null());
    EXPECT_TRUE(found["reaction"].is_null());
    const auto& removal = on[3]["reaction"];
    EXPECT_EQ(removal["kind"], "loved");
    EXPECT_EQ(removal["removal"], true);
    EXPECT_EQ(removal["target"]["rowid"], target);
    EXPECT_EQ(removal["target"]["part"], 0);
    EXPECT_EQ(on[5]["rowid"], reply);
    EXPECT_EQ(on[5]["reply_to"]["rowid"], target);
    // Times are ISO 8601 with the offset in effect that day, -04:00.
    EXPECT_EQ(on[6]["edit"]["edited_at"], "2024-05-03T09:06:00-04:00");
    // Only "at 7" is earlier, because the last version equals the final text.
    ASSERT_EQ(on[6]["edit"]["earlier_versions"].size(), 1u);
    EXPECT_EQ(on[6]["edit"]["earlier_versions"][0]["text"], "at 7");
    EXPECT_EQ(on[6]["edit"]["earlier_versions"][0]["time"], "2024-05-03T09:05:00-04:00");
    EXPECT_EQ(on[7]["unsent"]["unsent_at"], "2024-05-03T09:11:00-04:00");
    EXPECT_TRUE(on[6]["unsent"].is_null());

    // With relations off, the row count and rowids match, but every relation key is present with a
    // null value.
    const auto off = lines(false);
    ASSERT_EQ(off.size(), on.size());
    EXPECT_EQ(off[0]["options"]["message_relations"], false);
    // Index 0 is the header line, so the comparison starts at 1.
    for (std::size_t i = 1; i < off.size(); ++i) {
        EXPECT_EQ(off[i]["rowid"], on[i]["rowid"]);
        for (const char* key : {"reaction", "reactions", "reply_to", "edit", "unsent", "effect"}) {
            EXPECT_TRUE(off[i].contains(key) && off[i][key].is_null()) << key;
        }
    }
}

// A link preview with relations: its card sits under its text, the reactions on it under the card, and its
// table cell holds the text, the edit and the card; the reaction row names the link.
TEST_F(RelationsTranscript, CardsAndRelationsTogether) {
    const QString url = QStringLiteral("https://trails.example.org/loop");
    const double t = (apple_ns(2024, 5, 3, 9, 0) / 1000000000LL);
    // A link balloon whose first version has a typo in the URL. It was fixed 30 seconds later
    // (date_edited 9:00:30), and its payload describes a preview titled "The Loop".
    const qint64 link = f.add_spec(
        {.text = url,
         .date = apple_ns(2024, 5, 3, 9, 0),
         .handle_id = f.ann,
         .balloon_bundle_id = URL_BALLOON_PROVIDER,
         .message_summary_info = test::message_summary_info(
             {{0, {{QStringLiteral("https://trails.example.org/lop"), t}, {url, t + 30}}}}),
         .date_edited = apple_ns(2024, 5, 3, 9, 0, 30),
         .payload_data = test::link_preview_payload(
             {{QStringLiteral("title"), QStringLiteral("The Loop")}, {QStringLiteral("URL"), url}})});
    // The love names the preview balloon ("bp:") and stores its own text, which the CSV cell for
    // the reaction row repeats.
    react(2000, QStringLiteral("bp:") + f.guid(link), apple_ns(2024, 5, 3, 9, 1), f.bob, false, std::nullopt,
          QStringLiteral("Loved \u201c") + url + u'\u201d');
    const auto messages = f.related_messages();
    ConversationModel model(messages);
    // Relations are gathered into the model before build_html writes into the buffer. This
    // overload returns the rows it kept.
    gather_for_transcript(model, f.open(), options());
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const auto kept = build_html(sink, QStringLiteral("T"), model, f.open(), nullptr, output, options());
    const QString document = QString::fromUtf8(sink.data());

    const QStringList bubbles = rows(document);
    ASSERT_EQ(bubbles.size(), 1) << document.toStdString();
    // Within the bubble, the text must come first, then the card, then the reactions, then the
    // edit history.
    const qsizetype text_at = bubbles[0].indexOf(url);
    const qsizetype card_at = bubbles[0].indexOf(QStringLiteral("<div class=\"card\">"));
    const qsizetype chip_at = bubbles[0].indexOf(QStringLiteral("<div class=\"reactions\">"));
    const qsizetype edit_at = bubbles[0].indexOf(QStringLiteral("<div class=\"history\">"));
    EXPECT_TRUE(text_at >= 0 && text_at < card_at && card_at < chip_at && chip_at < edit_at)
        << bubbles[0].toStdString();
    EXPECT_TRUE(bubbles[0].contains(QStringLiteral("The Loop")));

    // Two rows are kept, the link and the reaction row, even though the reaction row is no bubble.
    ASSERT_EQ(kept.size(), 2u);
    // With the model, the link's cell starts with the final text and a note naming the earlier
    // version, and it ends with the card text in brackets on its own line.
    const QString cell = _csv_message_field(*kept[0].message, &model);
    EXPECT_TRUE(cell.startsWith(
        url + QStringLiteral(" [edited; earlier: \u201chttps://trails.example.org/lop\u201d")))
        << cell.toStdString();
    EXPECT_TRUE(cell.endsWith(u'\n' + QStringLiteral("[") + card_text(*model.view(0).rich->card) + u']'))
        << cell.toStdString();
    // The reaction row's cell is its stored text in brackets.
    EXPECT_EQ(_csv_message_field(*kept[1].message, &model),
              QStringLiteral("[Loved \u201c") + url + QStringLiteral("\u201d]"));
}

// Compares exports byte for byte with relations on, off, and on against a database whose relation
// columns were removed.
TEST(RelationsOff, SameBytesAsAPlainExport) {
    // Filters by the keyword "dinner" with 2 rows of context, then appends the CSV to the HTML
    // bytes. The model is passed to the CSV export only when relations are on.
    const auto exported = [](const std::vector<MessageRecord>& messages, SqliteDb& db, bool relations,
                             const QString& out) {
        QDir().mkpath(out);
        HtmlOptions o;
        o.include_attachments = false;
        o.message_relations = relations;
        o.filter_options.keyword = QStringLiteral("dinner");
        o.filter_options.context = 2;
        ConversationModel model(messages);
        gather_for_transcript(model, db, o);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const auto kept = build_html(sink, QStringLiteral("Generated"), model, db, nullptr, out, o);
        export_csv(out + QStringLiteral("/t.csv"), kept, nullptr, relations ? &model : nullptr);
        return sink.data() + test::read_file(out + QStringLiteral("/t.csv"));
    };
    test::ConversationFixture f(test::SmsSchema::Ios18);
    // A generated conversation of 1500 messages with relations of every kind.
    test::add_related_conversation(f.builder(), f.chat, f.ann, {.messages = 1500});
    const QString path = f.home.file(QStringLiteral("sms.db"));
    const auto related = f.related_messages();
    const QByteArray off = exported(related, f.open(), false, f.home.file(QStringLiteral("off")));
    const QByteArray on = exported(related, f.open(), true, f.home.file(QStringLiteral("on")));
    // Relations must change the output here; otherwise the equality checks below would prove
    // nothing.
    ASSERT_NE(on, off) << "the generated conversation has relations to show";
    EXPECT_TRUE(on.contains("class=\"chip") && on.contains("class=\"quote\"") &&
                on.contains("Earlier version"));

    // The connection is closed before the file's columns are removed.
    f.open().close();
    test::strip_relation_columns(path);
    SqliteDb stripped = connect_sms(path);
    // The messages are read again with relation columns requested from a database that no longer
    // has them.
    const auto older =
        get_messages(stripped, f.chat, {}, ArchivedBodies::Always, MessageColumns::WithRelations);
    // Against that database, both settings must match the plain export with relations off.
    EXPECT_EQ(exported(older, stripped, true, f.home.file(QStringLiteral("older-on"))), off);
    EXPECT_EQ(exported(older, stripped, false, f.home.file(QStringLiteral("older-off"))), off);
}

} // namespace
} // namespace qb
