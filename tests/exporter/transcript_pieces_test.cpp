/*
 * Tests how a large HTML transcript is cut into pieces that each open as a document.
 * plan_transcript_pieces works only on a TranscriptLayout: offsets of day separators and message
 * rows, with running totals of markup bytes, pictures and embedded data. layout_of builds such
 * layouts by hand to check where cuts fall under each limit. scan_transcript reads the layout of a
 * file build_html wrote, and write_transcript_piece writes one planned piece; together they must
 * rebuild the transcript byte for byte and count data URIs that straddle the scanner's reads.
 */
#include "export_fixture.h"
#include "exporter/html_transcript.h"
#include "exporter/transcript_pieces.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// A layout made of units, each a day separator or a message with its bytes: the planner works on
// nothing else.
struct Unit {
    // day marks a separator; the other fields are the unit's bytes of markup, its pictures and its
    // bytes of embedded data.
    bool day = false;
    qint64 markup = 0;
    qint64 images = 0;
    qint64 embedded = 0;
};
// A day separator of 10 markup bytes.
constexpr Unit D{true, 10};
Unit row(qint64 markup, qint64 images = 0, qint64 embedded = 0) {
    return {false, markup, images, embedded};
}

// Each mark holds the unit's file offset, the running totals before it (markup including the head)
// and the index of the day in force, -1 before the first day. Embedded data moves the offset but
// is not markup. For head 50 and {D, row(100)} the marks sit at 50 and 60, and size is 60 + 100 +
// 20 = 180.
TranscriptLayout layout_of(qint64 head, const std::vector<Unit>& units, qint64 tail = 20) {
    TranscriptLayout layout;
    layout.head_end = head;
    qint64 offset = head;
    for (const Unit& unit : units) {
        if (unit.day) {
            layout.day_labels.push_back(QStringLiteral("Day %1").arg(layout.day_labels.size() + 1));
        }
        layout.marks.push_back({offset, unit.day, layout.markup_bytes + head, layout.images,
                                layout.embedded_bytes, static_cast<qint64>(layout.day_labels.size()) - 1});
        layout.markup_bytes += unit.markup;
        layout.images += unit.images;
        layout.embedded_bytes += unit.embedded;
        offset += unit.markup + unit.embedded;
    }
    layout.markup_bytes += head + tail;
    layout.size = offset + tail;
    return layout;
}

TEST(TranscriptPieces, PlansCutAtDaysAndOnlyCutABigDayBetweenItsMessages) {
    // Room for 300 bytes of markup, with the picture and embedded limits too large to matter.
    const TranscriptPieceLimits markup300{300, 1000, 1000000};
    const struct {
        const char* name;
        std::vector<Unit> units;
        TranscriptPieceLimits limits;
        std::vector<size_t> cuts; // units that begin the pieces after the first
    } cases[] = {
        {"within the limits", {D, row(100), row(100)}, markup300, {}},
        {"whole days", {D, row(100), row(100), D, row(100), row(100), D, row(100)}, markup300, {3, 6}},
        {"messages before the first day stay in the first piece",
         {row(200), row(200), D, row(100), D, row(100)},
         markup300,
         {4}},
        {"a day larger than a piece is cut between messages",
         {D, row(100), D, row(100), row(100), row(100), row(100), row(100), D, row(100)},
         markup300,
         {2, 5, 8}},
        {"a single message over the limit gets a piece of its own",
         {D, row(1000), row(10), D, row(10)},
         markup300,
         {2}},
        {"pictures",
         {D, row(10, 1), row(10, 1), D, row(10, 1), row(10, 1), row(10, 1)},
         {100000, 2, 1000000},
         {3, 6}},
        {"embedded data",
         {D, row(10, 0, 600), D, row(10, 0, 600), row(10, 0, 600)},
         {100000, 10, 1000},
         {2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptLayout layout = layout_of(50, c.units);
        const std::vector<TranscriptPiece> pieces = plan_transcript_pieces(layout, c.limits);
        // Pieces run back to back from 0 to the file's size; each cut starts at its unit's offset,
        // and first_day names the day in force there so a later piece can show which day it opens
        // in.
        ASSERT_EQ(pieces.size(), c.cuts.size() + 1);
        EXPECT_EQ(pieces.front().begin, 0);
        EXPECT_EQ(pieces.back().end, layout.size);
        for (size_t i = 1; i < pieces.size(); ++i) {
            const TranscriptLayout::Mark& mark = layout.marks[c.cuts[i - 1]];
            EXPECT_EQ(pieces[i].begin, mark.offset) << "piece " << i;
            EXPECT_EQ(pieces[i - 1].end, pieces[i].begin);
            EXPECT_EQ(pieces[i].first_day, layout.day_labels[static_cast<size_t>(mark.day_index)]);
        }
    }

    // A document that is not a transcript (no page, or no day) is printed whole.
    TranscriptLayout no_page = layout_of(50, {D, row(1000), D, row(1000)});
    // A head_end of 0 means no page was found, and a layout with no day labels has no place to
    // cut; either is kept as one piece despite 2000 bytes against a 300-byte limit.
    no_page.head_end = 0;
    TranscriptLayout no_day = layout_of(50, {row(1000), row(1000)});
    for (const TranscriptLayout& layout : {no_page, no_day}) {
        const std::vector<TranscriptPiece> pieces = plan_transcript_pieces(layout, markup300);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].begin, 0);
        EXPECT_EQ(pieces[0].end, layout.size);
    }
}

// The transcript writer's own output: days, an undated message, text that looks like markup.
class TranscriptFile : public ::testing::Test {
protected:
    test::ConversationFixture f;
    QString path = f.home.file(QStringLiteral("conversation.html"));

    // The undated message holds text that looks like a day separator, and the dated ones hold text
    // that looks like a data URI and a picture; the writer escapes them, so the scanner must not
    // count them. Days 0 to 3 get 3, 6, 9 and 12 messages, one a minute, with the last argument
    // alternating.
    void SetUp() override {
        f.add(QStringLiteral("undated <div class=\"daybreak\"><span>fake</span></div>"), std::nullopt);
        for (int day = 0; day < 4; ++day) {
            for (int n = 0; n < 3 + day * 3; ++n) {
                f.add(QStringLiteral("day %1 message %2 \"data:text/plain,x\" <img src=x>").arg(day).arg(n),
                      apple_ns(2024, 3, 5 + day, 9, n), n % 2 == 0);
            }
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::vector<MessageRecord> messages = f.messages();
        HtmlOptions options;
        options.include_attachments = false;
        build_html(file, QStringLiteral("Friends"), messages, f.open(), nullptr, f.home.path(), options);
    }
};

TEST_F(TranscriptFile, ScanFindsTheWritersDaysAndMessagesOnly) {
    const QByteArray html = test::read_file(path);
    const TranscriptLayout layout = scan_transcript(path);
    EXPECT_EQ(layout.size, html.size());
    // The head runs through the opening of the page div, 18 bytes.
    EXPECT_EQ(html.left(layout.head_end), html.left(html.indexOf("<div class=\"page\">") + 18));
    EXPECT_EQ(layout.day_labels, (std::vector<QString>{QStringLiteral("Tuesday, March 5, 2024"),
                                                       QStringLiteral("Wednesday, March 6, 2024"),
                                                       QStringLiteral("Thursday, March 7, 2024"),
                                                       QStringLiteral("Friday, March 8, 2024")}));
    // One undated message, then four days of 3, 6, 9 and 12 messages.
    ASSERT_EQ(layout.marks.size(), 1u + 4u + 30u);
    EXPECT_FALSE(layout.marks[0].day);
    EXPECT_EQ(layout.marks[0].day_index, -1);
    qint64 days = 0;
    for (const TranscriptLayout::Mark& mark : layout.marks) {
        days += mark.day ? 1 : 0;
        EXPECT_TRUE(
            html.mid(mark.offset).startsWith(mark.day ? "<div class=\"daybreak\">" : "<div class=\"msgrow "));
        EXPECT_EQ(mark.day_index, days - 1);
        // With no pictures or data every byte before a mark is markup, so its running markup
        // equals its offset.
        EXPECT_EQ(mark.markup_bytes, mark.offset) << "no pictures or data here";
    }
    EXPECT_EQ(layout.images, 0);
    EXPECT_EQ(layout.embedded_bytes, 0);
    EXPECT_EQ(layout.markup_bytes, html.size());
}

TEST_F(TranscriptFile, PiecesAreDocumentsThatRebuildTheTranscript) {
    const QByteArray html = test::read_file(path);
    const TranscriptLayout layout = scan_transcript(path);
    // Room for a little more than half the last (largest) day: the days apart, the larger ones cut.
    const auto last_day = std::find_if(layout.marks.rbegin(), layout.marks.rend(),
                                       [](const TranscriptLayout::Mark& mark) { return mark.day; });
    TranscriptPieceLimits limits;
    // 60 percent of the last and largest day's bytes, so at least one day must be cut between
    // messages.
    limits.markup_bytes = (layout.size - last_day->offset) * 6 / 10;
    const std::vector<TranscriptPiece> pieces = plan_transcript_pieces(layout, limits);
    ASSERT_GE(pieces.size(), 4u);
    // Every piece repeats the head and ends with close; taking the head off each later piece and
    // close off each earlier one leaves slices whose concatenation must equal the file.
    const QByteArray head = html.left(layout.head_end);
    const QByteArray close = "</div></body></html>";
    QByteArray rebuilt;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const QString piece_path = f.home.file(QStringLiteral("piece.html"));
        write_transcript_piece(path, layout, pieces, i, piece_path);
        QByteArray piece = test::read_file(piece_path);
        EXPECT_TRUE(piece.startsWith(head));
        EXPECT_TRUE(piece.endsWith(close));
        // The title heading stays in the first piece only and the footer in the last.
        EXPECT_EQ(piece.count("<h1>"), i == 0 ? 1 : 0);
        EXPECT_EQ(piece.count("Generated locally."), i + 1 == pieces.size() ? 1 : 0);
        if (i > 0) {
            piece.remove(0, head.size());
            EXPECT_TRUE(piece.startsWith("<div class=\"daybreak\">") ||
                        piece.startsWith("<div class=\"msgrow "));
        }
        if (i + 1 < pieces.size()) {
            piece.chop(close.size());
        }
        rebuilt += piece;
    }
    EXPECT_EQ(rebuilt, html);
}

TEST(TranscriptScan, EmbeddedDataAndPicturesAcrossReadBoundaries) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("t.html"));
    // The data URI's opening quote straddles the first 1 MB read; the data runs past the second.
    QByteArray html =
        "<!doctype html><html><head></head><body><div class=\"page\"><div class=\"daybreak\"><span>"
        "Mon &amp; Tue</span></div><div class=\"msgrow \"><div class=\"bubble\">";
    const QByteArray before_data = "</div></div><div class=\"msgrow me\"><div class=\"attach\"><img src=";
    // The padding leaves html 3 bytes short of 1 MiB once before_data is added, so the quote and
    // "da" fall in the first read and the rest of the URI after it.
    html += QByteArray((1 << 20) - 3 - html.size() - before_data.size(), 'x');
    html += before_data;
    const qint64 data_bytes = (1 << 21) + 12345;
    html +=
        "\"data:image/png;base64," + QByteArray(data_bytes - 17, 'A') + "\"></div></div></div></body></html>";
    test::write_file(path, html);
    const TranscriptLayout layout = scan_transcript(path);
    // The label is unescaped.
    EXPECT_EQ(layout.day_labels, std::vector<QString>{QStringLiteral("Mon & Tue")});
    ASSERT_EQ(layout.marks.size(), 3u);
    EXPECT_EQ(layout.images, 1);
    EXPECT_EQ(layout.embedded_bytes, data_bytes);
    EXPECT_EQ(layout.markup_bytes, html.size() - data_bytes);
    // Mark totals count what comes before the mark, and the picture comes after the last row
    // begins.
    EXPECT_EQ(layout.marks[2].embedded_bytes, 0);
}

} // namespace
} // namespace qb
