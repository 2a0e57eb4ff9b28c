/*
 * Tests that build small message databases with the fixture builder, open them with connect_sms
 * and check what get_conversations and get_conversation_index_rows report: titles, subtitles and
 * search text, message counts, dates and order, attachment reference rows, and the handling of
 * query failures and odd stored values. Each test works inside its own TempHome. The builder lives
 * in an inner block, so it is destroyed before connect_sms opens the same file and the ids it
 * returned are read afterwards. Later tests repeat the checks on shared sample databases copied
 * together with their write-ahead companions. The last tests cover the pure helpers safe_filename,
 * _group_title and _is_internal_chat_identifier.
 */
#include "common/sqlite.h"
#include "contacts/contact_lookup.h"
#include "exporter/attachments.h"
#include "exporter/conversations.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Shorthand used for every text value in these tests; the literal is decoded as UTF-8, so
// non-ASCII test data matches the bytes written.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Nanoseconds per second: message dates here are whole seconds times NS, e.g. 10 * NS for ten
// seconds.
constexpr qint64 NS = 1000000000;

// Linear search by chat id. It returns a pointer into list, valid only while that vector lives, or
// nullptr when no conversation has the id, which lets a test assert that a chat was left out.
const Conversation* find(const std::vector<Conversation>& list, qint64 chat_id) {
    for (const Conversation& c : list) {
        if (c.chat_id == chat_id) {
            return &c;
        }
    }
    return nullptr;
}

// Copies a real sample (and its companions) into the home and returns the copy's path.
QString copy_sample(const test::TempHome& home, const QString& source, const QString& name) {
    // The copy keeps the relative name, so a nested name such as old/sms.db needs its folder made
    // first.
    const QString copy = home.file(name);
    QDir().mkpath(QFileInfo(copy).absolutePath());
    // The empty suffix is the database itself; -wal and -shm are copied only when present, and the
    // connect_sms test below shows that rows living only in the log vanish without them.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(source + suffix)) {
            // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in
            // functions returning void.
            EXPECT_TRUE(QFile::copy(source + suffix, copy + suffix));
            // Owner read and write are set on each copy, whatever permissions the sample itself
            // had.
            QFile::setPermissions(copy + suffix, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return copy;
}

// Ten chats covering each way a title is chosen; empty_chat has a participant but no message, and
// twice_chat holds the same number under two handles.
TEST(GetConversations, TitlesSubtitlesAndSearchText) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    // Filled inside the block below and used after the builder is gone.
    qint64 named_chat = 0, plain_chat = 0, group_chat = 0, internal_chat = 0, upper_internal = 0,
           unnamed_chat = 0, identifier_chat = 0, display_chat = 0, empty_chat = 0, twice_chat = 0;
    {
        test::SmsDbBuilder sms(path);
        const qint64 ada = sms.add_handle(u("+15551234567"));
        const qint64 bob = sms.add_handle(u("bob@example.com"));
        const qint64 cy = sms.add_handle(u("+15550000003"));
        const qint64 di = sms.add_handle(u("+15550000004"));
        const qint64 ed = sms.add_handle(u("+15550000005"));
        // Same number as ada but a separate handle with the SMS service; twice_chat uses both to
        // show that participants are listed once per identifier.
        const qint64 ada_sms = sms.add_handle(u("+15551234567"), u("SMS"));
        named_chat = sms.add_chat(u("+15551234567"), {}, {ada});
        plain_chat = sms.add_chat(u("bob@example.com"), {}, {bob});
        // Five participants, more than the three a group title names, so the title ends in +2.
        group_chat = sms.add_chat(u("chat123456789"), {}, {ada, bob, cy, di, ed});
        // An identifier of chat followed by hex digits, with no participants, yields the generic
        // group title; the next chat shows that case and surrounding spaces do not matter.
        internal_chat = sms.add_chat(u("chat8f3a0c"));
        upper_internal = sms.add_chat(u(" CHAT8F3A0C "));
        // A null identifier and no participants fall back to (Unnamed conversation).
        unnamed_chat = sms.add_chat(QString());
        // Formatted differently from ada's number, yet the lookup below still names it Ada
        // Lovelace.
        identifier_chat = sms.add_chat(u("+1 (555) 123-4567"));
        // The display name wins over the identifier and is trimmed.
        display_chat = sms.add_chat(u("chat99"), u("  Book club  "), {ada, bob});
        empty_chat = sms.add_chat(u("+15559999999"), {}, {});
        twice_chat = sms.add_chat(u("+15551234567"), {}, {ada, ada_sms});
        // Each chat gets one message one second older than the previous one, so named_chat is
        // newest and twice_chat oldest, which fixes the expected order; empty_chat is left out of
        // the loop.
        qint64 t = 600000000 * NS;
        for (const qint64 chat : {named_chat, plain_chat, group_chat, internal_chat, upper_internal,
                                  unnamed_chat, identifier_chat, display_chat, twice_chat}) {
            test::SmsMessageSpec m;
            m.text = u("hi");
            m.date = t;
            t -= NS;
            sms.add_message(chat, m);
        }
    }
    ContactLookup lookup;
    // Stored in one format only; the expected titles show the lookup also matches +15551234567 and
    // +1 (555) 123-4567.
    lookup.add(u("(555) 123-4567"), u("Ada Lovelace"));
    auto db = connect_sms(path);
    const auto conversations = get_conversations(db, &lookup);
    ASSERT_EQ(conversations.size(), 9u) << "the chat without messages is not listed";
    EXPECT_EQ(find(conversations, empty_chat), nullptr);
    EXPECT_EQ(conversations.front().chat_id, named_chat) << "most recent first";
    EXPECT_EQ(conversations.back().chat_id, twice_chat);

    struct Expected {
        qint64 chat;
        QString title;
        QString subtitle;
    };
    // A title taken from the lookup moves the raw identifier into the subtitle; a group subtitle
    // lists every participant, named ones as the name followed by the number in parentheses; a
    // chat with no named contact has an empty subtitle.
    const std::vector<Expected> expected = {
        {named_chat, u("Ada Lovelace"), u("+15551234567")},
        {plain_chat, u("bob@example.com"), QString()},
        {group_chat, u("Group: Ada Lovelace, bob@example.com, +15550000003 +2"),
         u("Participants: Ada Lovelace (+15551234567), bob@example.com, +15550000003, +15550000004, "
           "+15550000005")},
        {internal_chat, u("Group conversation"), QString()},
        {upper_internal, u("Group conversation"), QString()},
        {unnamed_chat, u("(Unnamed conversation)"), QString()},
        {identifier_chat, u("Ada Lovelace"), u("+1 (555) 123-4567")},
        {display_chat, u("Book club"), u("Participants: Ada Lovelace (+15551234567), bob@example.com")},
        {twice_chat, u("Ada Lovelace"), u("+15551234567")},
    };
    for (const Expected& e : expected) {
        const Conversation* c = find(conversations, e.chat);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->title, e.title) << e.chat;
        EXPECT_EQ(c->subtitle, e.subtitle) << e.chat;
        // Each chat got exactly one message above.
        EXPECT_EQ(c->message_count, 1);
    }
    // ada and ada_sms share an identifier, so it appears once.
    EXPECT_EQ(find(conversations, twice_chat)->participants, QStringList{u("+15551234567")});
    // The search text joins its parts with " | " and keeps repeats; the internal and unnamed cases
    // show that empty parts are left out.
    EXPECT_EQ(find(conversations, named_chat)->identifier,
              u("+15551234567 | +15551234567 | Ada Lovelace | Ada Lovelace | +15551234567"));
    EXPECT_EQ(find(conversations, internal_chat)->identifier, u("chat8f3a0c | Group conversation"));
    EXPECT_EQ(find(conversations, unnamed_chat)->identifier, u("(Unnamed conversation)"));

    // Without a lookup the identifiers are shown as they are.
    const auto bare = get_conversations(db);
    // With no lookup nothing is named, so the identifier is the title and no subtitle repeats it.
    EXPECT_EQ(find(bare, named_chat)->title, u("+15551234567"));
    EXPECT_EQ(find(bare, named_chat)->subtitle, QString());
    EXPECT_EQ(find(bare, identifier_chat)->title, u("+1 (555) 123-4567"));
    EXPECT_EQ(find(bare, identifier_chat)->subtitle, QString());
}

// Counts, last dates and order under the Ios13 layout, with one message joined to two chats and
// one message with no date.
TEST(GetConversations, CountsDatesAndOrder) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 older = 0, newer = 0, undated = 0;
    {
        test::SmsDbBuilder sms(path, test::SmsSchema::Ios13);
        const qint64 h = sms.add_handle(u("+15550001111"));
        undated = sms.add_chat(u("+15550001111"), {}, {h});
        older = sms.add_chat(u("+15550002222"));
        newer = sms.add_chat(u("+15550003333"));
        test::SmsMessageSpec m;
        sms.add_message(undated, m); // no date at all
        m.date = 10 * NS;
        sms.add_message(older, m);
        m.date = 20 * NS;
        // The 20 s message belongs to older; joining it into newer as well gives newer two
        // messages.
        const qint64 shared = sms.add_message(older, m);
        sms.join_message(newer, shared); // one message in two chats counts in both
        m.date = 30 * NS;
        sms.add_message(newer, m);
    }
    auto db = connect_sms(path);
    const auto conversations = get_conversations(db);
    ASSERT_EQ(conversations.size(), 3u);
    // newer sorts first on its own 30 s message; its count of 2 includes the shared 20 s one.
    EXPECT_EQ(conversations[0].chat_id, newer);
    EXPECT_EQ(conversations[0].message_count, 2);
    EXPECT_EQ(conversations[0].last_date, 30 * NS);
    EXPECT_EQ(conversations[1].chat_id, older);
    EXPECT_EQ(conversations[1].last_date, 20 * NS);
    EXPECT_EQ(conversations[2].chat_id, undated) << "a chat without dates comes last";
    // A chat whose only message has no date gets an empty last_date rather than zero.
    EXPECT_FALSE(conversations[2].last_date.has_value());
}

// Per-chat summaries plus one attachment row per chat, message and attachment.
TEST(GetConversationIndexRows, SummariesAndAttachmentReferences) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 a = 0, b = 0, m1 = 0, m2 = 0, x1 = 0, x2 = 0, x3 = 0;
    {
        test::SmsDbBuilder sms(path);
        a = sms.add_chat(u("+15550001111"));
        b = sms.add_chat(u("+15550002222"));
        test::SmsMessageSpec m;
        m.date = 5 * NS;
        // m2 is inserted first with the later date, so its rowid is below m1's: rowid order and
        // date order disagree on purpose.
        m2 = sms.add_message(a, m);
        m.date = 3 * NS;
        m1 = sms.add_message(a, m);
        // m1 also belongs to chat b, so its attachments are listed under both chats.
        sms.join_message(b, m1);
        // x2 is created before x1, so by rowid x2 < x1 < x3.
        x2 = sms.add_attachment(
            m1, {u("~/Library/SMS/Attachments/aa/00/X/b.jpg"), u("image/jpeg"), u("b.jpg"), 10});
        x1 = sms.add_attachment(m2, {u("~/Library/SMS/Attachments/aa/00/Y/a.mov"), {}, u("a.mov"), 20});
        // Every field left empty, to show that nulls come back as empty optionals.
        x3 = sms.add_attachment(m1, {});
    }
    auto db = connect_sms(path);
    const ConversationIndexRows rows = get_conversation_index_rows(db);
    ASSERT_EQ(rows.summaries.size(), 2u);
    for (const ChatSummaryRow& s : rows.summaries) {
        if (s.chat_id == a) {
            EXPECT_EQ(s.message_count, 2);
            // The 3 s and 5 s messages bound chat a.
            EXPECT_EQ(s.first_date, 3 * NS);
            EXPECT_EQ(s.last_date, 5 * NS);
        } else {
            EXPECT_EQ(s.chat_id, b);
            EXPECT_EQ(s.message_count, 1);
        }
    }
    // Three attachment joins in chat a plus m1's two repeated under chat b.
    ASSERT_EQ(rows.attachments.size(), 5u);
    // By chat, then message row id, then attachment row id; the message in two chats appears twice.
    const std::vector<std::tuple<qint64, qint64, qint64>> order = {
        {a, m2, x1}, {a, m1, x2}, {a, m1, x3}, {b, m1, x2}, {b, m1, x3}};
    std::vector<std::tuple<qint64, qint64, qint64>> got;
    for (const AttachmentReferenceRow& r : rows.attachments) {
        // rowid is optional; -1 stands for a row without one.
        got.emplace_back(r.chat_id, r.message_id, r.rowid.value_or(-1));
    }
    // Sorting makes the check the id order itself; here it equals the listed order because a < b,
    // m2 < m1 and x2 < x3.
    auto sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted);
    const AttachmentReferenceRow& first = rows.attachments.front();
    EXPECT_EQ(first.date, 5 * NS) << "the first row is the earlier-inserted message";
    for (const AttachmentReferenceRow& r : rows.attachments) {
        if (r.rowid == x3) {
            EXPECT_FALSE(r.filename.has_value());
            EXPECT_FALSE(r.mime_type.has_value());
        }
        if (r.rowid == x1) {
            EXPECT_EQ(r.transfer_name, u("a.mov"));
            EXPECT_EQ(r.total_bytes, 20);
        }
    }
}

// Dropping the attachment table makes only the bulk index query fail.
TEST(GetConversationIndexRows, QueryFailureIsAnAttachmentQueryError) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    {
        test::SmsDbBuilder sms(path);
        sms.add_message(sms.add_chat(u("x")), {});
        sms.exec(QStringLiteral("DROP TABLE attachment"));
    }
    auto db = connect_sms(path);
    // Only AttachmentQueryError is caught; any other exception escapes the test body, which gtest
    // reports as a failure.
    try {
        get_conversation_index_rows(db);
        FAIL() << "expected AttachmentQueryError";
    } catch (const AttachmentQueryError& error) {
        EXPECT_TRUE(error.message().startsWith(u"Bulk conversation/attachment indexing failed: "))
            << error.message().toStdString();
        // The wrapped message keeps the SQLite error text, which names the table that is gone.
        EXPECT_TRUE(error.message().contains(u"attachment"));
    }
    EXPECT_EQ(get_conversations(db).size(), 1u)
        << "the conversation list does not need the attachment tables";
}

// Values the builder would never write, inserted with raw SQL.
TEST(GetConversations, SurvivesOddValues) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    {
        test::SmsDbBuilder sms(path);
        const qint64 chat = sms.add_chat(u("x"));
        sms.add_message(chat, {});
        // NULLs, numbers where text belongs, control characters and impossible dates.
        sms.exec(
            QStringLiteral("INSERT INTO handle (ROWID, id, service) VALUES (50, 'evil\n\x01id', 'SMS')"));
        sms.exec(QStringLiteral("INSERT INTO handle (ROWID, id, service) VALUES (51, 12345, 'SMS')"));
        sms.exec(QStringLiteral("INSERT INTO handle (ROWID, id, service) VALUES (52, '', 'SMS')"));
        // Handle 999 does not exist, so that join row points at nothing.
        sms.exec(QStringLiteral("INSERT INTO chat_handle_join VALUES (?, 50), (?, 51), (?, 52), (?, 999)"),
                 {chat, chat, chat, chat});
        // With neither a display name nor an identifier, the title has to come from the
        // participants.
        sms.exec(QStringLiteral("UPDATE chat SET display_name = NULL, chat_identifier = NULL"));
        // A date far beyond the qint64 range and, next, a date stored as text; both messages must
        // still be counted.
        sms.exec(QStringLiteral("INSERT INTO message (guid, date) VALUES ('g-big', 9.9e300)"));
        sms.exec(QStringLiteral(
                     "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?, last_insert_rowid())"),
                 {chat});
        sms.exec(QStringLiteral("INSERT INTO message (guid, date) VALUES ('g-text', 'yesterday')"));
        sms.exec(QStringLiteral(
                     "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?, last_insert_rowid())"),
                 {chat});
    }
    auto db = connect_sms(path);
    const auto conversations = get_conversations(db);
    ASSERT_EQ(conversations.size(), 1u);
    // Control characters are kept as stored and the integer id is read as text; the empty id and
    // the absent handle 999 give no participant.
    EXPECT_EQ(conversations[0].participants, (QStringList{u("evil\n\x01id"), u("12345")}));
    // The builder's message plus the two raw inserts.
    EXPECT_EQ(conversations[0].message_count, 3);
    EXPECT_TRUE(conversations[0].title.startsWith(u"Group: "));
    const auto rows = get_conversation_index_rows(db);
    EXPECT_EQ(rows.summaries.size(), 1u);
}

// Reading a database whose rows are still only in its write-ahead log.
TEST(ConnectSms, ReplaysTheWriteAheadLogWithoutChangingTheCopy) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    {
        // Leaves the chat and message in sms.db-wal rather than the main file.
        test::SmsDbBuilder sms(path, test::SmsSchema::Ios14, /*leave_in_wal=*/true);
        sms.add_message(sms.add_chat(u("+15550001111")), {});
    }
    // Measured before opening, to prove connect_sms leaves the log as it was.
    const qint64 wal_size = QFileInfo(path + QStringLiteral("-wal")).size();
    ASSERT_GT(wal_size, 0);
    {
        auto db = connect_sms(path);
        EXPECT_EQ(get_conversations(db).size(), 1u);
    }
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), wal_size) << "read-only: no checkpoint";
    {
        // Without the log the same file shows no messages: the companions matter.
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        auto db = connect_sms(path);
        EXPECT_TRUE(get_conversations(db).empty());
    }

    // The remaining checks need a shared sample database with an older layout.
    QB_REALDATA_OR_SKIP(source, "eichbaumj-Presentations/sms.db");
    const QString copy = copy_sample(home, source, QStringLiteral("old/sms.db"));
    auto db = connect_sms(copy);
    // The old file still opens, and its four messages can be counted directly.
    EXPECT_EQ(db.query_one(QStringLiteral("SELECT COUNT(*) FROM message"))->at(0).toInt(), 4);
    EXPECT_THROW(get_conversations(db), SqliteError) << "the old layout has no chat table";
}

// Counts checked against two shared sample databases, each copied into its own home with its
// companions.
TEST(GetConversations, RealDatabases) {
    {
        QB_REALDATA_OR_SKIP(source, "amandawills-CS426-iphone-sms-forensics/sms.db");
        test::TempHome home;
        auto db = connect_sms(copy_sample(home, source, QStringLiteral("sms.db")));
        const auto conversations = get_conversations(db);
        // Seven conversations and 105 messages in all, one participant each and all titled by
        // identifier; the front one, 22000, has three messages.
        ASSERT_EQ(conversations.size(), 7u);
        EXPECT_EQ(conversations.front().title, u("22000"));
        EXPECT_EQ(conversations.front().message_count, 3);
        qint64 total = 0;
        for (const Conversation& c : conversations) {
            total += c.message_count;
            EXPECT_EQ(c.participants.size(), 1);
            EXPECT_TRUE(c.subtitle.isEmpty()) << "titled by the bare identifier";
        }
        EXPECT_EQ(total, 105);
        const auto rows = get_conversation_index_rows(db);
        EXPECT_EQ(rows.summaries.size(), 7u);
        // Seven attachment rows, each with a path under the SMS attachments folder.
        EXPECT_EQ(rows.attachments.size(), 7u);
        for (const AttachmentReferenceRow& r : rows.attachments) {
            EXPECT_TRUE(r.filename.value_or(QString()).startsWith(u"~/Library/SMS/Attachments/"));
        }
    }
    {
        // A desktop database whose joins mostly point at deleted messages.
        QB_REALDATA_OR_SKIP(source, "log2timeline-plaso/test_data/sqlite/imessage_chat.db");
        test::TempHome home;
        auto db = connect_sms(copy_sample(home, source, QStringLiteral("chat.db")));
        const auto conversations = get_conversations(db);
        ASSERT_EQ(conversations.size(), 2u);
        // Only 10 messages remain across the two chats.
        EXPECT_EQ(conversations[0].message_count + conversations[1].message_count, 10);
        EXPECT_EQ(conversations[1].title, u("xxxxxx2015@icloud.com")) << "titled by its participant";
    }
}

// Each control character or invisible format character becomes its own underscore, so A, l, i and
// ce stay apart as A_l_i_ce_, while the zero-width joiner inside the emoji family is kept.
TEST(SafeFilename, CleansNamesForEveryFileSystem) {
    struct Case {
        QString in;
        QString out;
    };
    // A run of forbidden characters collapses to one underscore (a<>:"/\|?*b gives a_b); leading
    // and trailing spaces and dots are trimmed and a name left empty becomes Conversation; Windows
    // device names, bare or with an extension, gain a leading underscore while Console does not.
    // The limit is 100 characters counted by code point, so 99 a plus two emoji keeps one whole
    // emoji, never half a surrogate pair.
    const std::vector<Case> cases = {
        {u("a<b>:c"), u("a_b_c")},
        {u("a<>:\"/\\|?*b"), u("a_b")},
        {u("..."), u("Conversation")},
        {u("  .hidden. "), u("hidden")},
        {QString(), u("Conversation")},
        {QString(150, u'x'), QString(100, u'x')},
        {u("line\nbreak\ttab"), u("line_break_tab")},
        // Invisible format characters would make the folder look like another: replaced, but not the
        // joiners that hold an emoji sequence together.
        {u("Bob \u202Etxt.exe"), u("Bob _txt.exe")},
        {u("A\u200Fl\u00ADi\uFEFFce\U000E0041"), u("A_l_i_ce_")},
        {u("\U0001F469\u200D\U0001F467 Mom"), u("\U0001F469\u200D\U0001F467 Mom")},
        {u("CON"), u("_CON")},
        {u("lpt1.txt"), u("_lpt1.txt")},
        {u("Console"), u("Console")},
        {QString(99, u'a') + u("😀😀"), QString(99, u'a') + u("😀")},
        // A cut that ends in white space or a dot is trimmed again.
        {QString(98, u'a') + u(" .b"), QString(98, u'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safe_filename(c.in), c.out) << c.in.toStdString();
    }
}

// _group_title names at most three trimmed, non-blank names and counts the rest, falling back to
// Group conversation when none is left. _is_internal_chat_identifier accepts, after trimming and
// ignoring case, chat followed by one or more hex digits and nothing else: chat alone, a non-hex g
// and anything before chat all fail.
TEST(GroupTitle, NamesThreeAndCountsTheRest) {
    EXPECT_EQ(_group_title({u("A"), u("B"), u("C"), u("D"), u("E")}), u("Group: A, B, C +2"));
    EXPECT_EQ(_group_title({u(" A "), u(""), u("B")}), u("Group: A, B"));
    EXPECT_EQ(_group_title({u("A"), u("B"), u("C")}), u("Group: A, B, C"));
    EXPECT_EQ(_group_title({u("  "), QString()}), u("Group conversation"));
    EXPECT_EQ(_group_title({}), u("Group conversation"));
    EXPECT_TRUE(_is_internal_chat_identifier(u(" CHAT8F3A0C ")));
    EXPECT_FALSE(_is_internal_chat_identifier(u("chat")));
    EXPECT_FALSE(_is_internal_chat_identifier(u("chat12g")));
    EXPECT_FALSE(_is_internal_chat_identifier(u("mychat12")));
}

} // namespace
} // namespace qb
