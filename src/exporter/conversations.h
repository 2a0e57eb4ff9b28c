#pragma once

#include "common/sqlite.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qb {

class BackupReader;
class ContactLookup;

// One chat that has at least one message.
struct Conversation {
    qint64 chat_id = 0;
    QString title;
    QString identifier; // the search text: raw chat identifier, participants, names, title, subtitle
    qint64 message_count = 0;
    std::optional<qint64> last_date; // largest stored message date, unconverted
    QString subtitle;
    QStringList participants; // handle identifiers, first occurrence order
};

// Per-chat summary of the conversation index: messages joined to the chat and their date range.
struct ChatSummaryRow {
    qint64 chat_id = 0;
    qint64 message_count = 0;
    std::optional<qint64> first_date;
    std::optional<qint64> last_date;
};

// One attachment of one message of one chat (a message in two chats is listed under each).
struct AttachmentReferenceRow {
    qint64 chat_id = 0;
    qint64 message_id = 0;
    std::optional<qint64> date;  // the message's
    std::optional<qint64> rowid; // the attachment's
    std::optional<QString> filename;
    std::optional<QString> mime_type;
    std::optional<QString> transfer_name;
    std::optional<qint64> total_bytes;
};

struct ConversationIndexRows {
    std::vector<ChatSummaryRow> summaries;
    std::vector<AttachmentReferenceRow> attachments; // by chat, message, attachment
};

// Copies the Messages database ("Library/SMS/sms.db" of HomeDomain) into work_folder as "sms.db", with
// its "-wal" and "-shm" companions when the backup has them, so that SQLite replays changes still held
// in the log. A database of the layout of iOS 5 and older is rewritten in today's layout there (see
// legacy_sms_db.h). Returns the path of the copy; a missing database fails with the reader's not-found
// error.
QString extract_sms_db(BackupReader& reader, const QString& work_folder);

// Extracted Messages databases are read through connections from here only.
SqliteDb connect_sms(const QString& path);

// The conversations, most recent first; names come from the lookup when one is given. SQL errors pass
// to the caller.
std::vector<Conversation> get_conversations(SqliteDb& db, const ContactLookup* contact_lookup = nullptr);

// The two bulk row sets of the conversation index. Fails with AttachmentQueryError.
ConversationIndexRows get_conversation_index_rows(SqliteDb& db);

// A text usable as a file or folder name on every system we write to.
QString safe_filename(const QString& text);

// The cleaning under every file name made from user or backup data: each run of characters that Windows
// reserves or that are control characters becomes one "_"; white space and dots are trimmed at both
// ends; the first max_chars characters (code points) are kept and trimmed again, so that a cut never
// leaves a trailing space or dot, which Windows would drop from the name and browsers from a link.
// Empty when nothing is left.
QString _clean_file_name(const QString& text, qsizetype max_chars);

// "Group: A, B, C +2" for a list of names; "Group conversation" when none is usable.
QString _group_title(const QStringList& names);

// Identifiers like "chat8f3a0c" that the Messages app makes up for groups; never shown to people.
bool _is_internal_chat_identifier(const QString& identifier);

} // namespace qb
