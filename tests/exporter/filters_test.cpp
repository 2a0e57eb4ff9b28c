/*
 * Tests _keyword_matches and filter_messages on small conversations built with
 * ConversationFixture, whose zone is America/New_York, so dates and clock times are local to it,
 * including its summer offset. Each test adds messages, reads them back once with f.messages(),
 * then calls filter_messages with that list and the open database under different date bounds and
 * FilterOptions. The kept ids are compared in order. Context around matches, attachment kinds and
 * a damaged database are covered too.
 */
#include "export_fixture.h"
#include "exporter/attachments.h"
#include "exporter/filters.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// Reduces kept messages to their ids in order, so whole results compare with one EXPECT_EQ.
std::vector<qint64> ids(const std::vector<FilteredMessage>& kept) {
    std::vector<qint64> out;
    for (const FilteredMessage& m : kept) {
        out.push_back(m.message->message_id);
    }
    return out;
}

// Phrase mode looks for the trimmed keyword as a substring, ignoring case, so "cat" is found in
// "concatenate". Spaces inside the phrase must match exactly: "red   car" fails against "red car".
// All mode needs every word and any mode needs one. A blank keyword matches anything. The mode
// name is compared ignoring case, and an unknown mode never matches.
TEST(KeywordMatches, PhraseAnyAndAllWords) {
    const struct {
        const char* text;
        const char* keyword;
        const char* mode;
        bool expected;
    } cases[] = {
        {"red sports car", "red car", "phrase", false},
        {"red sports car", "red car", "all", true},
        {"a red bus", "red car", "any", true},
        {"a blue bus", "red car", "any", false},
        {"red car", "  RED Car ", "phrase", true},
        {"red car", "red   car", "phrase", false},
        {"concatenate", "cat", "phrase", true},
        {"anything", "   ", "all", true},
        {"\xc3\x89\x43OLE \xc3\x80 PARIS", "\xc3\xa9\x63ole \xc3\xa0", "phrase", true},
        {"red sports car", "red car", "ALL", true},
        {"red sports car", "red car", "unknown-mode", false},
        // Words are split at any white space, as trimming sees it: no-break and ideographic spaces too.
        {"rendez-vous demain \xc3\xa0 midi", "demain\xc2\xa0midi", "all", true},
        {"\xe6\x98\x8e\xe6\x97\xa5 \xe4\xbc\x9a\xe8\xad\xb0",
         "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x80\x80\xe6\x9d\xb1\xe4\xba\xac", "any", true},
        {"\xe6\x98\x8e\xe6\x97\xa5 \xe4\xbc\x9a\xe8\xad\xb0",
         "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x80\x80\xe6\x9d\xb1\xe4\xba\xac", "all", false},
        {"demain\xc2\xa0midi", "demain\xc2\xa0midi", "phrase", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_keyword_matches(QString::fromUtf8(c.text), QString::fromUtf8(c.keyword),
                                   QString::fromUtf8(c.mode)),
                  c.expected)
            << c.text << " / " << c.keyword << " / " << c.mode;
    }
}

// Messages come back ordered by date, with the undated one first and the 2023 one before the 2024
// ones. From and to bounds are whole local days, both inclusive. For 3/5 to 3/6, first (00:00:00)
// and late (23:30) are kept, while before (3/4 23:59:59) and after (3/7 00:00:01) are not.
TEST(FilterMessages, TemporalScopeIsInclusiveLocalAndDropsUndatedOnlyWhenScoped) {
    test::ConversationFixture f;
    const qint64 undated = f.add(QStringLiteral("no date"), std::nullopt);
    const qint64 before = f.add(QStringLiteral("a"), apple_ns(2024, 3, 4, 23, 59, 59));
    const qint64 first = f.add(QStringLiteral("b"), apple_ns(2024, 3, 5, 0, 0, 0));
    const qint64 late = f.add(QStringLiteral("c"), apple_ns(2024, 3, 6, 23, 30));
    const qint64 after = f.add(QStringLiteral("d"), apple_ns(2024, 3, 7, 0, 0, 1));
    const qint64 summer = f.add(QStringLiteral("e"), apple_ns(2024, 7, 6, 17, 0, 0, 999));
    const qint64 summer_late = f.add(QStringLiteral("f"), apple_ns(2024, 7, 6, 17, 0, 1));
    const qint64 other_year = f.add(QStringLiteral("g"), apple_ns(2023, 7, 6, 9, 0));
    const auto messages = f.messages();
    SqliteDb& db = f.open();

    const auto all = filter_messages(messages, db);
    EXPECT_EQ(ids(all),
              (std::vector<qint64>{undated, other_year, before, first, late, after, summer, summer_late}));
    ASSERT_EQ(all.size(), 8u);
    EXPECT_FALSE(all[0].local_time.has_value());
    EXPECT_EQ(all[2].local_time->date(), QDate(2024, 3, 4));
    EXPECT_EQ(all[2].local_time->time(), QTime(23, 59, 59));
    // March 4 is still standard time, an offset of -5 hours; July is -4.
    EXPECT_EQ(all[2].local_time->offsetFromUtc(), -5 * 3600);
    EXPECT_EQ(all[2].utc_offset, -5 * 3600);
    EXPECT_EQ(all[6].local_time->time(), QTime(17, 0, 0, 999));
    EXPECT_EQ(all[6].utc_offset, -4 * 3600) << "summer time";

    FilterOptions year;
    year.activity_year = 2024;
    FilterOptions month;
    month.activity_month = 7;
    FilterOptions day;
    day.activity_date = QDate(2024, 7, 6);
    FilterOptions window;
    window.time_from = QTime(9, 0);
    window.time_to = QTime(17, 0);
    FilterOptions wrapped;
    wrapped.time_from = QTime(22, 0);
    wrapped.time_to = QTime(6, 0);
    FilterOptions zeros;
    zeros.activity_year = 0;
    zeros.activity_month = 0;
    // Any date or time restriction drops the undated message, for example the year case. Month 7
    // matches July of any year. In the 9:00 to 17:00 window, summer at 17:00:00.999 counts as
    // 17:00:00 and is kept, while summer_late at 17:00:01 is not. A window whose start is after
    // its end keeps nothing, not even late at 23:30. Zero year and month impose no restriction.
    const struct {
        const char* name;
        std::optional<QDate> from;
        std::optional<QDate> to;
        FilterOptions options;
        std::vector<qint64> expected;
    } cases[] = {
        {"range", QDate(2024, 3, 5), QDate(2024, 3, 6), {}, {first, late}},
        {"open end", QDate(2024, 3, 7), std::nullopt, {}, {after, summer, summer_late}},
        {"year", std::nullopt, std::nullopt, year, {before, first, late, after, summer, summer_late}},
        {"month of any year", std::nullopt, std::nullopt, month, {other_year, summer, summer_late}},
        {"day", std::nullopt, std::nullopt, day, {summer, summer_late}},
        {"time window cuts to whole seconds", std::nullopt, std::nullopt, window, {other_year, summer}},
        {"window past midnight keeps nothing", std::nullopt, std::nullopt, wrapped, {}},
        {"zero values are no restriction",
         std::nullopt,
         std::nullopt,
         zeros,
         {undated, other_year, before, first, late, after, summer, summer_late}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(filter_messages(messages, db, c.from, c.to, c.options)), c.expected) << c.name;
    }
}

// Direction is compared ignoring case, and an unknown direction keeps everything. "__ME__" selects
// messages sent from me, so combining it with incoming leaves none. A participant is trimmed and
// then matched against the handle.
TEST(FilterMessages, DirectionParticipantAndKeywordIncludingSubjectAndDecodedText) {
    test::ConversationFixture f;
    const qint64 mine = f.add(QStringLiteral("on my way"), apple_ns(2024, 1, 1, 10, 0), true);
    const qint64 anns =
        f.add(QStringLiteral("See you at the Caf\u00e9"), apple_ns(2024, 1, 1, 10, 1), false, f.ann);
    const qint64 bobs =
        f.add(QString(), apple_ns(2024, 1, 1, 10, 2), false, f.bob, QStringLiteral("Dinner plans"));
    // This message has no text column; its words exist only in the typedstream attributed body, so
    // the keyword case finds it only through the decoded text.
    test::SmsMessageSpec decoded;
    decoded.handle_id = f.bob;
    decoded.date = apple_ns(2024, 1, 1, 10, 3);
    decoded.attributed_body = test::typedstream_attributed_body(QStringLiteral("hidden dinner text"));
    const qint64 hidden = f.add_spec(decoded);
    const auto messages = f.messages();
    SqliteDb& db = f.open();

    const auto with = [](auto set) {
        FilterOptions o;
        set(o);
        return o;
    };
    const struct {
        const char* name;
        FilterOptions options;
        std::vector<qint64> expected;
    } cases[] = {
        {"incoming",
         with([](FilterOptions& o) { o.direction = QStringLiteral("Incoming"); }),
         {anns, bobs, hidden}},
        {"outgoing", with([](FilterOptions& o) { o.direction = QStringLiteral("outgoing"); }), {mine}},
        {"other direction keeps both",
         with([](FilterOptions& o) { o.direction = QStringLiteral("sideways"); }),
         {mine, anns, bobs, hidden}},
        {"me", with([](FilterOptions& o) { o.participant = QStringLiteral("__ME__"); }), {mine}},
        {"me and incoming",
         with([](FilterOptions& o) {
             o.participant = QStringLiteral("__ME__");
             o.direction = QStringLiteral("incoming");
         }),
         {}},
        {"one handle, trimmed",
         with([](FilterOptions& o) { o.participant = QStringLiteral(" bob@example.com "); }),
         {bobs, hidden}},
        {"keyword in subject and in recovered text",
         with([](FilterOptions& o) { o.keyword = QStringLiteral("DINNER"); }),
         {bobs, hidden}},
        {"unicode lower-casing",
         with([](FilterOptions& o) { o.keyword = QStringLiteral("caf\u00c9"); }),
         {anns}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(filter_messages(messages, db, std::nullopt, std::nullopt, c.options)), c.expected)
            << c.name;
    }
}

// The first day has 6 messages, one a minute, with a match at minute 0. The second day has 60,
// with matches at minutes 0, 3 and 59.
TEST(FilterMessages, ContextStaysInsideTheScopeAndIsLimited) {
    test::ConversationFixture f;
    std::vector<qint64> day1;
    std::vector<qint64> day2;
    for (int i = 0; i < 6; ++i) {
        day1.push_back(
            f.add(i == 0 ? QStringLiteral("first match") : QStringLiteral("x"), apple_ns(2024, 5, 1, 8, i)));
    }
    for (int i = 0; i < 60; ++i) {
        const bool match = i == 0 || i == 3 || i == 59;
        day2.push_back(
            f.add(match ? QStringLiteral("match") : QStringLiteral("y"), apple_ns(2024, 5, 2, 8, i)));
    }
    const auto messages = f.messages();
    SqliteDb& db = f.open();
    FilterOptions o;
    o.keyword = QStringLiteral("match");

    // A context of 2 adds up to two messages on each side of a match, never reaching outside the
    // date range. On day 1 that is match 0 plus the next two. On day 2, match 0 reaches minute 2
    // and match 3 covers minutes 1 to 5, giving minutes 0 to 5, then 57 to 59.
    o.context = 2;
    EXPECT_EQ(ids(filter_messages(messages, db, QDate(2024, 5, 1), QDate(2024, 5, 1), o)),
              (std::vector<qint64>{day1[0], day1[1], day1[2]}));
    // Matches 0 and 3 of the second day overlap: each message once, in order; the first day's messages
    // are outside the range and never come in as context.
    EXPECT_EQ(ids(filter_messages(messages, db, QDate(2024, 5, 2), QDate(2024, 5, 2), o)),
              (std::vector<qint64>{day2[0], day2[1], day2[2], day2[3], day2[4], day2[5], day2[57], day2[58],
                                   day2[59]}));

    o.keyword = QStringLiteral("first");
    o.context = 99; // acts as 50: the one match and the 50 messages after it
    const auto wide = ids(filter_messages(messages, db, std::nullopt, std::nullopt, o));
    // The 50 messages after the match are the other 5 of the first day plus the first 45 of the
    // second, ending at day2[44].
    ASSERT_EQ(wide.size(), 51u);
    EXPECT_EQ(wide.front(), day1[0]);
    EXPECT_EQ(wide.back(), day2[44]);
    o.context = 50;
    o.keyword = QStringLiteral("no such words");
    EXPECT_TRUE(filter_messages(messages, db, std::nullopt, std::nullopt, o).empty())
        << "no match, no context";
    o.keyword = QStringLiteral("match");
    // A negative context adds nothing, so only the match itself is kept.
    o.context = -3;
    EXPECT_EQ(ids(filter_messages(messages, db, QDate(2024, 5, 1), QDate(2024, 5, 1), o)),
              std::vector<qint64>{day1[0]});
}

// The JPEG counts as an image and the PDF as a document. The octet-stream clip.MOV is expected to
// come out as video. The plugin payload file is link-preview data, so its message counts as having
// no attachment. "with" and "without" are compared ignoring case, and an unknown filter keeps
// every message.
TEST(FilterMessages, AttachmentKindsIgnorePreviewData) {
    test::ConversationFixture f;
    const qint64 photo = f.add(QStringLiteral("photo"), apple_ns(2024, 1, 1, 9, 0));
    f.attach(photo, {QStringLiteral("~/Library/SMS/Attachments/aa/IMG_1.JPG"), QStringLiteral("image/jpeg"),
                     QStringLiteral("IMG_1.JPG"), 10});
    const qint64 link = f.add(QStringLiteral("link"), apple_ns(2024, 1, 1, 9, 1));
    f.attach(link, {QStringLiteral("~/Library/SMS/Attachments/bb/x.pluginPayloadAttachment"), std::nullopt,
                    QStringLiteral("x.pluginPayloadAttachment"), 10});
    const qint64 clip = f.add(QString(), apple_ns(2024, 1, 1, 9, 2));
    f.attach(clip, {QStringLiteral("~/Library/SMS/Attachments/cc/clip.MOV"),
                    QStringLiteral("application/octet-stream"), QStringLiteral("clip.MOV"), 10});
    const qint64 doc = f.add(QString(), apple_ns(2024, 1, 1, 9, 3));
    f.attach(doc, {QStringLiteral("~/Library/SMS/Attachments/dd/notes.pdf"),
                   QStringLiteral("application/pdf"), QStringLiteral("notes.pdf"), 10});
    const qint64 plain = f.add(QStringLiteral("plain"), apple_ns(2024, 1, 1, 9, 4));
    const auto messages = f.messages();
    SqliteDb& db = f.open();

    const struct {
        const char* filter;
        std::vector<qint64> expected;
    } cases[] = {
        {"image", {photo}},
        {"video", {clip}},
        {"audio", {}},
        {"document", {doc}},
        {"with", {photo, clip, doc}},
        {"without", {link, plain}},
        {"WITH", {photo, clip, doc}},
        {"something-else", {photo, link, clip, doc, plain}},
    };
    for (const auto& c : cases) {
        FilterOptions o;
        o.attachment_filter = QString::fromLatin1(c.filter);
        EXPECT_EQ(ids(filter_messages(messages, db, std::nullopt, std::nullopt, o)), c.expected) << c.filter;
    }

    // Dropping the join table makes any attachment lookup fail. The message list read earlier
    // stays usable against the reopened database.
    SqliteDb& damaged = f.damage(QStringLiteral("DROP TABLE message_attachment_join"));
    FilterOptions o;
    o.attachment_filter = QStringLiteral("with");
    EXPECT_THROW(filter_messages(messages, damaged, std::nullopt, std::nullopt, o), AttachmentQueryError);
    // A filter that is not an attachment kind never queries attachments, so even the damaged
    // database returns every message.
    o.attachment_filter = QStringLiteral("all");
    EXPECT_EQ(filter_messages(messages, damaged, std::nullopt, std::nullopt, o).size(), messages.size())
        << "no attachment query without an attachment filter";
}

} // namespace
} // namespace qb
