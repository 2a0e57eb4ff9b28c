/*
 * Tests the message reader. Each test builds a chat database with SmsDbBuilder, or copies a real
 * sample, then opens it with connect_sms. get_messages and _get_messages_with_fields return one
 * MessageRecord per message joined to the chat, sorted by date and then by row id. The tests check
 * that messages without a handle row are kept, and that the candidate column lists for the plain
 * text and the archived body work. They also check that a missing optional column leaves its value
 * absent while a missing required one throws SqliteError. Finally, they check that the lean mode
 * loads bodies only where resolved_message_text would need them.
 */
#include "exporter/conversations.h"
#include "exporter/messages.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qb {
namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Single-candidate lists naming the columns that the builder's default schema uses for the plain
// text and the archived body.
const QStringList TEXT = {QStringLiteral("text")};
const QStringList BODY = {QStringLiteral("attributedBody")};

// Six messages are built, but only four belong to the chat. One has no date, one has date 100, and
// two share date 300. The last one is added under chat 0 instead of this chat.
TEST(GetMessages, OrderOuterJoinAndProbedColumns) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 chat = 0, undated = 0, early = 0, late_a = 0, late_b = 0, orphan = 0;
    {
        // The builder lives only inside this block, so it is out of scope before connect_sms opens
        // the same file.
        test::SmsDbBuilder sms(path);
        const qint64 h = sms.add_handle(u("+15550001111"));
        chat = sms.add_chat(u("+15550001111"), {}, {h});
        test::SmsMessageSpec m;
        m.handle_id = h;
        m.date = 300;
        m.text = u("late a");
        late_a = sms.add_message(chat, m);
        m.date = 100;
        m.text = u("early");
        m.is_from_me = true;
        m.subject = u("Re: plans");
        m.service = u("SMS");
        early = sms.add_message(chat, m);
        // Resetting the spec keeps late_b from inheriting early's text, sender flag, subject and
        // service.
        m = {};
        // This handle id has no handle row, so the reader must still return the message with its
        // handle absent.
        m.handle_id = 4242; // no such handle row
        m.date = 300;
        m.attributed_body = test::typedstream_attributed_body(u("late b"));
        m.associated_message_type = 2001;
        m.item_type = 1;
        m.balloon_bundle_id = u("com.apple.messages.URLBalloonProvider");
        late_b = sms.add_message(chat, m);
        // A default spec sets no date. The null date must sort before every number, so this
        // message comes first even though it was added last.
        undated = sms.add_message(chat, {});
        orphan = sms.add_message(0, {});
        // Stores text in a numeric column and a null sender flag; both must read back as 0, as
        // checked below.
        sms.exec(QStringLiteral("UPDATE message SET item_type = 'x', is_from_me = NULL WHERE ROWID = ?"),
                 {undated});
    }
    auto db = connect_sms(path);
    // Expected order: undated, early (100), late_a (300, lower row id), then late_b (300).
    const auto messages = _get_messages_with_fields(db, chat, TEXT, BODY);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].message_id, undated) << "undated messages first";
    EXPECT_EQ(messages[1].message_id, early);
    EXPECT_EQ(messages[2].message_id, late_a) << "equal dates by row id";
    EXPECT_EQ(messages[3].message_id, late_b);
    EXPECT_FALSE(messages[0].date.has_value());
    EXPECT_EQ(messages[0].item_type, 0) << "unreadable numbers count as 0";
    EXPECT_EQ(messages[0].is_from_me, 0);
    EXPECT_EQ(messages[1].date, 100);
    EXPECT_EQ(messages[1].is_from_me, 1);
    EXPECT_EQ(messages[1].handle, u("+15550001111"));
    EXPECT_EQ(messages[1].subject, u("Re: plans"));
    EXPECT_EQ(messages[1].service, u("SMS"));
    EXPECT_FALSE(messages[3].handle.has_value()) << "a message without a handle row is still returned";
    EXPECT_FALSE(messages[3].text.has_value());
    // The text column is empty, so the text comes from decoding the archived body, and the second
    // value of the pair is true.
    EXPECT_EQ(resolved_message_text(messages[3]), std::make_pair(u("late b"), true));
    EXPECT_EQ(messages[3].associated_message_type, 2001);
    EXPECT_EQ(messages[3].item_type, 1);
    EXPECT_EQ(messages[3].balloon_bundle_id, u("com.apple.messages.URLBalloonProvider"));
    for (const MessageRecord& m : messages) {
        EXPECT_NE(m.message_id, orphan);
    }

    // Candidate columns are tried in order; none existing leaves the value absent, not an error.
    const auto renamed =
        _get_messages_with_fields(db, chat, {u("body_text"), u("TEXT")}, {u("no_such_column")});
    // body_text does not exist, so TEXT is tried next and matches the text column, because SQLite
    // compares column names without regard to case.
    ASSERT_EQ(renamed.size(), 4u);
    EXPECT_EQ(renamed[1].text, u("early"));
    EXPECT_FALSE(renamed[3].attributed_body.has_value());
    // An empty candidate list for the body, plus a text list with no existing column, leaves both
    // values absent instead of failing.
    const auto none = _get_messages_with_fields(db, chat, {u("missing")}, {});
    EXPECT_FALSE(none[1].text.has_value());
}

// Every version string, the empty and the unparseable one included, must choose columns that find
// both the text and the body in this schema.
TEST(GetMessages, ColumnsComeFromTheRuleOfTheIosVersion) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 chat = 0;
    {
        test::SmsDbBuilder sms(path);
        chat = sms.add_chat(u("x"));
        test::SmsMessageSpec m;
        m.text = u("plain");
        m.attributed_body = test::typedstream_attributed_body(u("archived"));
        sms.add_message(chat, m);
    }
    auto db = connect_sms(path);
    for (const QString& version : {u("17.4"), u("9.3.6"), QString(), u("not a version")}) {
        const auto messages = get_messages(db, chat, version);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, u("plain")) << version.toStdString();
        EXPECT_EQ(decode_attributed_body(messages[0].attributed_body), u("archived"));
    }
}

TEST(GetMessages, OlderLayoutsLackOptionalColumns) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 chat = 0;
    {
        // The Ios9 layout has no balloon_bundle_id column, so the builder drops that field of the
        // spec.
        test::SmsDbBuilder sms(path, test::SmsSchema::Ios9);
        ASSERT_FALSE(sms.has_message_column(QStringLiteral("balloon_bundle_id")));
        chat = sms.add_chat(u("x"));
        test::SmsMessageSpec m;
        m.text = u("old phone");
        m.balloon_bundle_id = u("ignored: no such column");
        sms.add_message(chat, m);
    }
    auto db = connect_sms(path);
    const auto messages = _get_messages_with_fields(db, chat, TEXT, BODY);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, u("old phone"));
    EXPECT_FALSE(messages[0].balloon_bundle_id.has_value());
    // The optional columns this layout lacks come back as absent values or 0 instead of failing
    // the query.
    EXPECT_EQ(messages[0].associated_message_type, 0);
}

TEST(GetMessages, MissingRequiredColumnIsAnSqlError) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("bare.db"));
    {
        auto db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
        // The message table has only ROWID, date and handle_id, so a column the query needs
        // outright is missing and the call must throw.
        db.exec(QStringLiteral(
            "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER, handle_id INTEGER);"
            "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
            "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"));
    }
    auto db = connect_sms(path);
    EXPECT_THROW(_get_messages_with_fields(db, 1, TEXT, BODY), SqliteError);
}

// An export leaves out the archived bodies it will not decode; the text to show stays the same for every
// kind of text column, including the ones that only look usable.
TEST(GetMessages, ExportReadsArchivedBodiesOnlyWhereTheTextNeedsThem) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 chat = 0;
    // Each case is a stored text value, an optional SQL statement that overwrites it, and whether
    // the lean read must still load the body.
    const struct {
        std::optional<QString> text;
        const char* raw_sql; // replaces the stored text with another type
        bool body_needed;
    } cases[] = {
        {u("plain"), nullptr, false},
        {u("  padded \n"), nullptr, false},
        {std::nullopt, nullptr, true},
        {u(""), nullptr, true},
        {u(" \t\r\n"), nullptr, true},
        {u("\u00a0\u3000\u2028\u0085"), nullptr, true},
        {u("IMG.pluginPayloadAttachment"), nullptr, true},
        {u("ok\nx.PLUGINPAYLOADATTACHMENT"), nullptr, false},
        {QString(u("a")) + QChar(0) + u("b"), nullptr, false},
        {std::nullopt, "UPDATE message SET text = 42 WHERE ROWID = ?", false}, // stored as text '42'
        {std::nullopt, "UPDATE message SET text = X'20' WHERE ROWID = ?", true},
        {std::nullopt, "UPDATE message SET text = X'68690a' WHERE ROWID = ?", true},
    };
    std::vector<qint64> ids;
    {
        test::SmsDbBuilder sms(path);
        chat = sms.add_chat(u("x"));
        // Increasing dates keep the returned order equal to the case order, and each body decodes
        // to its own distinct text.
        qint64 date = 1000;
        for (const auto& c : cases) {
            test::SmsMessageSpec m;
            m.text = c.text;
            m.date = ++date;
            // Every message carries a body, so the full read must load a body for each row.
            m.attributed_body = test::typedstream_attributed_body(u("archived %1").arg(date));
            ids.push_back(sms.add_message(chat, m));
            // The overwrite runs after insertion, so the column holds whatever type SQLite stores
            // for the literal.
            if (c.raw_sql != nullptr) {
                sms.exec(QString::fromLatin1(c.raw_sql), {ids.back()});
            }
        }
    }
    auto db = connect_sms(path);
    const auto full = get_messages(db, chat, u("17.4"));
    // The lean read must match the full read in ids, stored text and resolved text; it may differ
    // only in which bodies it loads.
    const auto lean = get_messages(db, chat, u("17.4"), ArchivedBodies::WhenTextIsUnusable);
    ASSERT_EQ(full.size(), std::size(cases));
    ASSERT_EQ(lean.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(lean[i].message_id, ids[i]);
        EXPECT_EQ(lean[i].text, full[i].text) << i;
        EXPECT_TRUE(full[i].attributed_body.has_value());
        EXPECT_EQ(lean[i].attributed_body.has_value(), cases[i].body_needed) << i;
        EXPECT_EQ(resolved_message_text(lean[i]), resolved_message_text(full[i])) << i;
    }
}

// The rows are put in order outside SQL; the order must be exactly what ORDER BY m.date, m.ROWID gives,
// for the odd stored dates too.
TEST(GetMessages, OrderMatchesSqliteForOddDates) {
    // The date values mix types. For example, 9.3e18 is larger than 9223372036854775807, the
    // largest 64-bit integer, so the real value must sort after it. The values 100 and 100.0
    // compare equal and fall back to row id.
    const struct {
        const char* name;
        std::vector<const char*> dates; // SQL literals, in insertion order
        bool join_twice;
    } cases[] = {
        {"integers out of order", {"500", "100", "300", "100", "NULL", "-7"}, false},
        {"integers and reals",
         {"100.5", "100", "101", "100.0", "NULL", "9.3e18", "9223372036854775807"},
         false},
        {"text and blobs", {"'abc'", "100", "X'00'", "'ABC'", "NULL", "'10'", "5.5"}, false},
        {"joined twice", {"300", "100", "200"}, true},
    };
    // Each case gets its own home and database, so no rows carry over between cases.
    for (const auto& c : cases) {
        test::TempHome home;
        const QString path = home.file(QStringLiteral("sms.db"));
        qint64 chat = 0;
        {
            test::SmsDbBuilder sms(path);
            chat = sms.add_chat(u("x"));
            for (const char* date : c.dates) {
                test::SmsMessageSpec m;
                m.text = u("m");
                const qint64 id = sms.add_message(chat, m);
                // The date is written through raw SQL, so the stored type follows SQLite's rules
                // for the column instead of the builder's.
                sms.exec(
                    QStringLiteral("UPDATE message SET date = %1 WHERE ROWID = ?").arg(QLatin1String(date)),
                    {id});
            }
            // The duplicated join row makes SQL return one message twice, so the reader must
            // return it twice too; the size check below counts it.
            if (c.join_twice) {
                // A copy of the join table without its uniqueness rule, holding one message twice (the
                // phone's triggers refer to the table and go first).
                QStringList triggers;
                // All trigger names are read before any of them is dropped.
                auto list =
                    sms.db().prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'"));
                while (list.step()) {
                    triggers << list.text(0);
                }
                for (const QString& trigger : triggers) {
                    sms.exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(trigger));
                }
                // CREATE TABLE AS copies the rows but none of the constraints, so the copy accepts
                // a duplicate row.
                sms.exec(QStringLiteral("CREATE TABLE cmj2 AS SELECT * FROM chat_message_join"));
                sms.exec(QStringLiteral("DROP TABLE chat_message_join"));
                sms.exec(QStringLiteral("ALTER TABLE cmj2 RENAME TO chat_message_join"));
                // Adds a second copy of the join row with the smallest message id.
                sms.exec(
                    QStringLiteral("INSERT INTO chat_message_join SELECT * FROM chat_message_join "
                                   "WHERE message_id = (SELECT MIN(message_id) FROM chat_message_join)"));
            }
        }
        auto db = connect_sms(path);
        // The order SQLite itself gives is the reference that both read modes must reproduce
        // exactly.
        std::vector<qint64> expected;
        auto rows = db.prepare(QStringLiteral("SELECT m.ROWID FROM chat_message_join cmj JOIN message m ON "
                                              "m.ROWID = cmj.message_id WHERE cmj.chat_id = ? "
                                              "ORDER BY m.date, m.ROWID"));
        rows.bind(1, chat);
        while (rows.step()) {
            expected.push_back(rows.int64(0));
        }
        for (const ArchivedBodies bodies : {ArchivedBodies::Always, ArchivedBodies::WhenTextIsUnusable}) {
            std::vector<qint64> got;
            for (const MessageRecord& m : get_messages(db, chat, u("17.4"), bodies)) {
                got.push_back(m.message_id);
            }
            EXPECT_EQ(got, expected) << c.name;
        }
        EXPECT_EQ(expected.size(), c.dates.size() + (c.join_twice ? 1 : 0)) << c.name;
    }
}

TEST(GetMessages, RealIos13Database) {
    // Chat 28 of this real sample holds 49 messages, all from one handle and all with an archived
    // body.
    QB_REALDATA_OR_SKIP(source, "amandawills-CS426-iphone-sms-forensics/sms.db");
    test::TempHome home;
    const QString copy = home.file(QStringLiteral("sms.db"));
    ASSERT_TRUE(QFile::copy(source, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    auto db = connect_sms(copy);
    const auto messages = _get_messages_with_fields(db, 28, TEXT, BODY);
    ASSERT_EQ(messages.size(), 49u);
    // Dates must not decrease, with an absent date compared as 0.
    for (size_t i = 1; i < messages.size(); ++i) {
        EXPECT_LE(messages[i - 1].date.value_or(0), messages[i].date.value_or(0));
    }
    for (const MessageRecord& m : messages) {
        EXPECT_EQ(m.handle, u("+18028293349"));
        EXPECT_TRUE(m.attributed_body.has_value());
        // Both columns hold the same text; with the text column gone the body gives it back.
        MessageRecord body_only = m;
        body_only.text.reset();
        EXPECT_EQ(resolved_message_text(body_only).first, resolved_message_text(m).first) << m.message_id;
    }
    // On real data too, the lean read keeps the same messages in the same order and resolves the
    // same text.
    const auto lean = _get_messages_with_fields(db, 28, TEXT, BODY, ArchivedBodies::WhenTextIsUnusable);
    ASSERT_EQ(lean.size(), messages.size());
    for (size_t i = 0; i < lean.size(); ++i) {
        EXPECT_EQ(lean[i].message_id, messages[i].message_id);
        EXPECT_EQ(resolved_message_text(lean[i]), resolved_message_text(messages[i])) << i;
    }
}

} // namespace
} // namespace qb
