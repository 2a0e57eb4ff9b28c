/*
 * Builds a database in today's Messages layout from one in the older layout, using SQL over a
 * single connection. The new file is opened and the older one is attached as "old". OldLayout
 * records which tables and columns exist there, so each statement names only those and falls back
 * to NULL or a default otherwise. MessageColumns turns an older message row into expressions for
 * its other party, its room and its chat key, which the copy steps share. The steps run inside one
 * transaction in a fixed order: handles, group chats, loose chats, messages, attachments. Each
 * step relies on rows the earlier ones wrote, and any failure removes the half-written file.
 */
#include "exporter/legacy_sms_db.h"

#include "common/error.h"
#include "common/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace qb {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr qint64 UNIX_TO_APPLE_SECONDS = 978307200;

// Two temporary tables drive the conversion alongside today's tables. message_chat gives each
// older message exactly one chat, because its primary key refuses a second row. loose_chat numbers
// each distinct key of the messages outside a group: n is assigned 1, 2, ... in insertion order,
// and the unique key keeps repeats out.
const char* const TODAYS_TABLES =
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, service TEXT);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT, "
    "display_name TEXT, service_name TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, "
    "attributedBody BLOB, subject TEXT, service TEXT, handle_id INTEGER DEFAULT 0, date INTEGER, "
    "is_from_me INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, associated_message_type INTEGER DEFAULT 0);"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, filename TEXT, mime_type TEXT, "
    "transfer_name TEXT, total_bytes INTEGER);"
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
    "UNIQUE(message_id, attachment_id));"
    "CREATE INDEX message_idx_date ON message(date);"
    "CREATE INDEX chat_message_join_idx_chat ON chat_message_join(chat_id);"
    "CREATE INDEX message_attachment_join_idx_message ON message_attachment_join(message_id);"
    "CREATE TEMP TABLE message_chat (message_id INTEGER PRIMARY KEY, chat_id INTEGER NOT NULL);"
    "CREATE TEMP TABLE loose_chat (n INTEGER PRIMARY KEY, key TEXT UNIQUE, room INTEGER);";

// Quotes an identifier for SQL and doubles any inner quote, so ab"c becomes "ab""c".
QString quoted(const QString& name) {
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// The tables and columns of the older database, as the SQL below may name them. Names are fixed texts of
// this file; the database only decides which of them exist.
class OldLayout {
public:
    // Reads every table name of the attached database, then that table's columns, lowercasing
    // both. A table is recorded even when it lists no columns, so has(table) holds for every table
    // that exists.
    explicit OldLayout(SqliteDb& db) {
        for (const QVariantList& row :
             db.query_all(QStringLiteral("SELECT name FROM old.sqlite_master WHERE type = 'table'"))) {
            const QString table = row.value(0).toString().toLower();
            QSet<QString>& columns = columns_[table];
            for (const QVariantList& column :
                 db.query_all(QStringLiteral("SELECT name FROM pragma_table_info(?, 'old')"), {table})) {
                columns.insert(column.value(0).toString().toLower());
            }
        }
    }

    // Names are kept lowercased, so a lookup matches only when it is given in lowercase.
    bool has(const QString& table) const { return columns_.contains(table); }
    bool has(const QString& table, const QString& column) const {
        return columns_.value(table).contains(column);
    }
    // alias."column" when the table has the column, else the fallback expression.
    QString column(const QString& table, const QString& alias, const QString& column,
                   const QString& fallback = QStringLiteral("NULL")) const {
        // For example, column("message", "m", "text") gives m."text" when the column exists and
        // NULL otherwise.
        return has(table, column) ? alias + u'.' + quoted(column) : fallback;
    }

private:
    // Each table name maps to the set of its column names.
    QHash<QString, QSet<QString>> columns_;
};

// The expressions that read one row of the older "message" table (alias m).
struct MessageColumns {
    QString madrid; // true for an iMessage row
    QString party;  // the other party's address, as text
    QString room;   // an iMessage group's room name
    QString loose_key;

    explicit MessageColumns(const OldLayout& old) {
        const auto col = [&](const char* name, const char* fallback = "NULL") {
            return old.column(QStringLiteral("message"), QStringLiteral("m"), QString::fromLatin1(name),
                              QString::fromLatin1(fallback));
        };
        // Without an "is_madrid" column the test reads (COALESCE(0, 0) = 1), so every row is taken
        // as SMS.
        madrid = QStringLiteral("(COALESCE(%1, 0) = 1)").arg(col("is_madrid", "0"));
        // An iMessage row names its party in "madrid_handle" and an SMS row in "address"; a
        // missing column reads as NULL.
        party = QStringLiteral("CAST(CASE WHEN %1 THEN %2 ELSE %3 END AS TEXT)")
                    .arg(madrid, col("madrid_handle"), col("address"));
        // An empty room name counts as no room.
        room = QStringLiteral("NULLIF(CAST(%1 AS TEXT), '')").arg(col("madrid_roomname"));
        // This key groups a message that is outside every group. It is the room when there is one,
        // else the party when that is not empty, else ''. All rows with neither share the key ''.
        loose_key = QStringLiteral("COALESCE(%1, NULLIF(%2, ''), '')").arg(room, party);
    }
};

// Fills handle with every non-empty address, group members first and then message parties, each in
// row order. handle.id is unique, so INSERT OR IGNORE keeps the first occurrence and handle ROWIDs
// follow the order of first appearance.
void copy_handles(SqliteDb& db, const OldLayout& old, const MessageColumns& m) {
    QString members;
    // Group members are added only when the older table has an address column. The text then ends
    // in UNION ALL and prefixes the message query.
    if (old.has(QStringLiteral("group_member"), QStringLiteral("address"))) {
        members = QStringLiteral("SELECT CAST(address AS TEXT) AS a, 0 AS source, ROWID AS r "
                                 "FROM old.group_member UNION ALL ");
    }
    db.exec(QStringLiteral("INSERT OR IGNORE INTO handle (id) SELECT a FROM (%1SELECT %2 AS a, 1 AS source, "
                           "m.ROWID AS r FROM old.message m) WHERE a IS NOT NULL AND a <> '' "
                           "ORDER BY source, r")
                .arg(members, m.party));
}

// Chats of the message groups, with their members, and the messages filed under them.
void copy_group_chats(SqliteDb& db, const OldLayout& old) {
    // Without message groups, every message ends up in a loose chat.
    if (!old.has(QStringLiteral("msg_group"))) {
        return;
    }
    const bool members = old.has(QStringLiteral("group_member"), QStringLiteral("group_id")) &&
                         old.has(QStringLiteral("group_member"), QStringLiteral("address"));
    // A one-to-one conversation is known by its one member's address, as today's chats are.
    const QString identifier =
        members ? QStringLiteral("(SELECT CASE WHEN COUNT(DISTINCT CAST(gm.address AS TEXT)) = 1 THEN "
                                 "MIN(CAST(gm.address AS TEXT)) END FROM old.group_member gm "
                                 "WHERE gm.group_id = g.ROWID)")
                : QStringLiteral("NULL");
    // Each chat takes its group's ROWID, so chat ids equal group ids. A group with several
    // distinct addresses, or with none, gets a NULL identifier because the CASE has no ELSE.
    db.exec(QStringLiteral("INSERT INTO chat (ROWID, guid, chat_identifier) SELECT g.ROWID, "
                           "'legacy-group-' || g.ROWID, %1 FROM old.msg_group g ORDER BY g.ROWID")
                .arg(identifier));
    if (members) {
        // Members join their handle by address text. A member with an empty address has no handle
        // and drops out, and a repeated member is ignored.
        db.exec(QStringLiteral(
            "INSERT OR IGNORE INTO chat_handle_join (chat_id, handle_id) SELECT gm.group_id, h.ROWID "
            "FROM old.group_member gm JOIN handle h ON h.id = CAST(gm.address AS TEXT) "
            "WHERE gm.group_id IN (SELECT ROWID FROM chat) ORDER BY gm.ROWID"));
    }
    if (old.has(QStringLiteral("message"), QStringLiteral("group_id"))) {
        // Only messages whose group_id names a copied chat are filed here. The rest, including
        // those pointing at a missing group, are left to copy_loose_chats.
        db.exec(
            QStringLiteral("INSERT INTO temp.message_chat (message_id, chat_id) SELECT m.ROWID, m.group_id "
                           "FROM old.message m WHERE m.group_id IN (SELECT ROWID FROM main.chat)"));
    }
}

// Messages outside every group (iMessages are often kept so) form one chat per room, or per other party.
void copy_loose_chats(SqliteDb& db, const MessageColumns& m) {
    // These are the older messages not yet given a chat; when there were no groups, that is every
    // message.
    const QString loose = QStringLiteral("old.message m WHERE m.ROWID NOT IN "
                                         "(SELECT message_id FROM temp.message_chat)");
    // Inserts one loose_chat row per distinct key, numbered in the order of each key's first
    // message; later rows with the same key are ignored.
    db.exec(QStringLiteral("INSERT OR IGNORE INTO temp.loose_chat (key, room) SELECT %1, %2 IS NOT NULL "
                           "FROM %3 ORDER BY m.ROWID")
                .arg(m.loose_key, m.room, loose));
    // Loose chats are numbered after every group chat. With groups 1 to 3, base is 3, and the key
    // with n = 1 becomes chat 4 with guid legacy-1. The same base later limits participants to
    // loose chats, since group chats already have theirs. The aggregate always yields one row.
    const auto base = db.query_one(QStringLiteral("SELECT COALESCE(MAX(ROWID), 0) FROM chat"));
    const QVariantList first = {base->value(0)};
    // The '' key becomes a NULL chat_identifier.
    db.query_all(QStringLiteral("INSERT INTO chat (ROWID, guid, chat_identifier) SELECT ? + n, "
                                "'legacy-' || n, NULLIF(key, '') FROM temp.loose_chat ORDER BY n"),
                 first);
    // Files each remaining message under the chat of its key by computing the same key expression
    // again.
    db.query_all(
        QStringLiteral("INSERT INTO temp.message_chat (message_id, chat_id) SELECT m.ROWID, ? + lc.n "
                       "FROM old.message m JOIN temp.loose_chat lc ON lc.key = %1 "
                       "WHERE m.ROWID NOT IN (SELECT message_id FROM temp.message_chat)")
            .arg(m.loose_key),
        first);
    // Their participants: the other parties of their messages, in the order met.
    db.query_all(QStringLiteral("INSERT OR IGNORE INTO chat_handle_join (chat_id, handle_id) "
                                "SELECT mc.chat_id, h.ROWID FROM temp.message_chat mc "
                                "JOIN old.message m ON m.ROWID = mc.message_id JOIN handle h ON h.id = %1 "
                                "WHERE mc.chat_id > ? ORDER BY mc.message_id")
                     .arg(m.party),
                 first);
    // chat_message_join is written only now, from both the group and the loose filings, so each
    // message joins exactly one chat.
    db.exec(QStringLiteral("INSERT INTO chat_message_join (chat_id, message_id) "
                           "SELECT chat_id, message_id FROM temp.message_chat ORDER BY message_id"));
}

// Copies every older message under its own ROWID, mapping each column through the expressions
// below. It must run after handles and chats: handle_id is looked up by the message's party and is
// 0 when no handle matches.
void copy_messages(SqliteDb& db, const OldLayout& old, const MessageColumns& m) {
    const auto col = [&](const char* name, const char* fallback = "NULL") {
        return old.column(QStringLiteral("message"), QStringLiteral("m"), QString::fromLatin1(name),
                          QString::fromLatin1(fallback));
    };
    // A picture message keeps its words in its text parts.
    QString parts_text = QStringLiteral("NULL");
    // This applies only when the parts table has both a message link and data; otherwise
    // parts_text stays NULL.
    if (old.has(QStringLiteral("msg_pieces"), QStringLiteral("message_id")) &&
        old.has(QStringLiteral("msg_pieces"), QStringLiteral("data"))) {
        // Joins the message's text/plain parts with newlines, in part_id order, or in row order
        // when there is no part_id. Without a content_type column no part matches and the result
        // is NULL.
        parts_text =
            QStringLiteral("(SELECT group_concat(t, char(10)) FROM (SELECT CAST(p.data AS TEXT) AS t "
                           "FROM old.msg_pieces p WHERE p.message_id = m.ROWID AND "
                           "lower(COALESCE(%1, '')) LIKE 'text/plain%' ORDER BY %2, p.ROWID))")
                .arg(old.column(QStringLiteral("msg_pieces"), QStringLiteral("p"),
                                QStringLiteral("content_type")),
                     old.column(QStringLiteral("msg_pieces"), QStringLiteral("p"), QStringLiteral("part_id"),
                                QStringLiteral("p.ROWID")));
    }
    // SMS rows count Unix seconds, iMessage rows seconds since 2001; whatever is not a number is no date.
    const QString date = QStringLiteral("CASE WHEN typeof(m.date) NOT IN ('integer', 'real') THEN NULL "
                                        "WHEN %1 THEN m.date ELSE m.date - %2 END")
                             .arg(m.madrid)
                             .arg(UNIX_TO_APPLE_SECONDS);
    // Sent SMS carry bit 0 of "flags"; sent iMessages bit 15 of "madrid_flags".
    const QString from_me = QStringLiteral("CASE WHEN %1 THEN (COALESCE(%2, 0) & 32768) <> 0 "
                                           "ELSE (COALESCE(%3, 0) & 1) = 1 END")
                                .arg(m.madrid, col("madrid_flags", "0"), col("flags", "0"));
    // An iMessage row keeps its own service name when it has a non-empty one.
    const QString service = QStringLiteral("CASE WHEN %1 THEN COALESCE(NULLIF(%2, ''), 'iMessage') "
                                           "ELSE 'SMS' END")
                                .arg(m.madrid, col("madrid_service"));
    // Text is the row's own text when not empty, else its joined text parts, else the row's text
    // as it was (empty or NULL). The guid falls back to legacy- followed by the ROWID. Dates end
    // up as seconds since 2001, so an SMS date of 1000000000 becomes 21692800.
    db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, attributedBody, subject, service, "
                           "handle_id, date, is_from_me) SELECT m.ROWID, COALESCE(%1, 'legacy-' || m.ROWID), "
                           "COALESCE(NULLIF(%2, ''), %3, %2), %4, %5, %6, COALESCE(h.ROWID, 0), %7, %8 "
                           "FROM old.message m LEFT JOIN handle h ON h.id = %9 ORDER BY m.ROWID")
                .arg(col("madrid_guid"), col("text"), parts_text, col("madrid_attributedBody"),
                     col("subject"), service, date, from_me, m.party));
}

// iMessage attachments name the file on the phone; the parts of a picture message only their own name,
// which no backup path can be formed from (they show as referenced but unavailable).
void copy_attachments(SqliteDb& db, const OldLayout& old) {
    // iMessage attachments keep their older ROWIDs, so they are copied before the picture-message
    // parts, whose ids are placed after theirs.
    const QString madrid = QStringLiteral("madrid_attachment");
    if (old.has(madrid, QStringLiteral("message_id"))) {
        // Trace for a filename of a/b/c.jpg: replace(f, '/', '') keeps abc.jpg, rtrim strips those
        // characters from the end to leave a/b/, and replacing that prefix gives c.jpg. With no
        // slash, rtrim leaves '', and replacing '' leaves the whole name.
        const QString filename = old.column(madrid, QStringLiteral("a"), QStringLiteral("filename"));
        // Only attachments of messages that were copied are taken.
        const QString where = QStringLiteral("FROM old.madrid_attachment a WHERE a.message_id IN "
                                             "(SELECT ROWID FROM message)");
        // The last part of the path: what is left after stripping everything up to the last "/".
        db.exec(
            QStringLiteral("INSERT INTO attachment (ROWID, filename, mime_type, transfer_name) "
                           "SELECT a.ROWID, %1, %2, replace(%1, rtrim(%1, replace(%1, '/', '')), '') "
                           "%3 ORDER BY a.ROWID")
                .arg(filename, old.column(madrid, QStringLiteral("a"), QStringLiteral("mime_type")), where));
        // The unique pair makes a repeated link harmless.
        db.exec(QStringLiteral("INSERT OR IGNORE INTO message_attachment_join (message_id, attachment_id) "
                               "SELECT a.message_id, a.ROWID %1")
                    .arg(where));
    }
    const QString pieces = QStringLiteral("msg_pieces");
    // Without a message link in the parts table, there are no part attachments.
    if (!old.has(pieces, QStringLiteral("message_id"))) {
        return;
    }
    // content_type, lowercased, or '' when the column or its value is missing.
    const QString type = QStringLiteral("lower(COALESCE(%1, ''))")
                             .arg(old.column(pieces, QStringLiteral("p"), QStringLiteral("content_type")));
    // Text parts, SMIL parts and parts with no type are not attachments; text parts were already
    // folded into message text.
    const QString where =
        QStringLiteral("FROM old.msg_pieces p WHERE p.message_id IN (SELECT ROWID FROM message) "
                       "AND %1 <> '' AND %1 NOT LIKE 'text/plain%' AND %1 NOT LIKE 'application/smil%'")
            .arg(type);
    // Row ids past every iMessage attachment's, whatever row ids the parts have.
    const auto base =
        db.query_one(QStringLiteral("SELECT COALESCE((SELECT MAX(ROWID) FROM attachment), 0) - "
                                    "COALESCE((SELECT MIN(ROWID) FROM old.msg_pieces), 1) + 1"));
    // Each part's ROWID is shifted by base, which keeps the gaps between part ids. With iMessage
    // attachments up to 10 and a lowest part ROWID of 5, base is 6 and part 5 becomes attachment
    // 11. With no iMessage attachments and parts from 1, base is 0. content_loc serves as both
    // filename and transfer name.
    const QString name = old.column(pieces, QStringLiteral("p"), QStringLiteral("content_loc"));
    db.query_all(
        QStringLiteral("INSERT INTO attachment (ROWID, filename, mime_type, transfer_name) "
                       "SELECT ? + p.ROWID, %1, %2, %1 %3 ORDER BY p.ROWID")
            .arg(name, old.column(pieces, QStringLiteral("p"), QStringLiteral("content_type")), where),
        {base->value(0)});
    // Links use the same shift, so they match the attachment rows just written.
    db.query_all(QStringLiteral("INSERT OR IGNORE INTO message_attachment_join (message_id, attachment_id) "
                                "SELECT p.message_id, ? + p.ROWID %1")
                     .arg(where),
                 {base->value(0)});
}

} // namespace

// The file is opened read-only, so the check does not write to it.
bool is_legacy_sms_database(const QString& path) {
    try {
        SqliteDb db = SqliteDb::open(path, SqliteDb::Mode::ReadOnly);
        // A chat table in any letter case marks today's layout, whatever else is there.
        if (db.query_one(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                        "lower(name) = 'chat'"))) {
            return false;
        }
        return db
            .query_one(
                QStringLiteral("SELECT 1 FROM pragma_table_info('message') WHERE lower(name) = 'address'"))
            .has_value();
    } catch (const SqliteError&) {
        // Any database SQLite cannot open or read counts as not legacy.
        return false;
    }
}

void convert_legacy_sms_database(const QString& legacy_path, const QString& output_path) {
    // The output is refused when it already exists, so the cleanup below never removes a file that
    // was there before.
    if (QFileInfo::exists(output_path)) {
        throw Error(
            QStringLiteral("Could not convert the Messages database: %1 already exists.").arg(output_path));
    }
    try {
        SqliteDb db = SqliteDb::open(output_path, SqliteDb::Mode::ReadWriteCreate);
        // The path of the older database is bound as a parameter, not written into the SQL.
        db.query_all(QStringLiteral("ATTACH DATABASE ? AS old"), {legacy_path});
        const OldLayout old(db);
        // This repeats the test is_legacy_sms_database applies, here on the attached copy.
        if (!old.has(QStringLiteral("message"), QStringLiteral("address"))) {
            throw Error(QStringLiteral("The Messages database does not have the layout of iOS 5 and older."));
        }
        const MessageColumns m(old);
        // One transaction covers the table creation and every copy, so a failure commits nothing.
        // The copy steps must keep this order, since each reads rows the earlier ones wrote.
        db.exec(QStringLiteral("BEGIN"));
        db.exec(QString::fromLatin1(TODAYS_TABLES));
        copy_handles(db, old, m);
        copy_group_chats(db, old);
        copy_loose_chats(db, m);
        copy_messages(db, old, m);
        copy_attachments(db, old);
        db.exec(QStringLiteral("COMMIT"));
        db.exec(QStringLiteral("DETACH DATABASE old"));
    } catch (const SqliteError& error) {
        // When a handler runs, the connection declared in the try block has already been
        // destroyed, so the file can be removed.
        QFile::remove(output_path);
        throw Error(QStringLiteral("The Messages database of this backup has the layout of iOS 5 and older "
                                   "and could not be read: %1")
                        .arg(error.message()));
    } catch (...) {
        // Any other failure, including the layout Error above, also removes the output and is
        // passed on unchanged.
        QFile::remove(output_path);
        throw;
    }
}

bool rewrite_legacy_sms_database(const QString& path) {
    if (!is_legacy_sms_database(path)) {
        return false;
    }
    const QFileInfo info(path);
    // The older files go into older-layout beside the database and stay there after the
    // conversion.
    const QString folder = info.absolutePath() + QStringLiteral("/older-layout");
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    }
    const QString moved = folder + u'/' + info.fileName();
    // The main file moves first, then its companions; a companion that does not exist is skipped.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, moved + suffix)) {
            throw Error(
                QStringLiteral("Could not move %1 aside.").arg(QDir::toNativeSeparators(path + suffix)));
        }
    }
    // path is free now, so the existence check passes, and the moved copy serves as the private
    // working copy the conversion needs.
    convert_legacy_sms_database(moved, path);
    return true;
}

} // namespace qb
