#include "exporter/conversations.h"

#include "backup/backup_reader.h"
#include "common/error.h"
#include "common/text.h"
#include "contacts/contact_lookup.h"
#include "exporter/attachments.h"
#include "exporter/legacy_sms_db.h"
#include "exporter/sql_values.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace qb {
namespace {

using sql_values::text;
using sql_values::whole_number;

// Per chat: the number of joined messages that exist, and the smallest and largest message date. The
// messages come first in the join so that SQLite can answer from the index on message dates (which
// holds date and row id) instead of reading every message row; on a phone's database that is many
// times faster and touches a fraction of the file.
constexpr const char* MESSAGES_PER_CHAT =
    "SELECT cmj.chat_id AS chat_id, COUNT(*) AS message_count, MIN(m.date) AS first_date, MAX(m.date) AS "
    "last_date "
    "FROM message m CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID GROUP BY cmj.chat_id";

QString resolved_name(const QString& identifier, const ContactLookup* lookup) {
    if (lookup != nullptr) {
        if (auto name = lookup->resolve(identifier)) {
            return *name;
        }
    }
    return identifier;
}

} // namespace

QString extract_sms_db(BackupReader& reader, const QString& work_folder) {
    const QString home = QStringLiteral("HomeDomain");
    const QString path = work_folder + QStringLiteral("/sms.db");
    try {
        reader.extract_file(QStringLiteral("Library/SMS/sms.db"), path, home);
    } catch (const Error& error) {
        if (error.kind() != ErrorKind::NotFound) {
            throw;
        }
        // The reader's own text is only the path it looked for (or the stored file it missed).
        throw Error(
            QStringLiteral("The backup in %1 holds no Messages database, so it has no conversations "
                           "to list. Make a new backup of the iPhone, or choose another backup.\n\n%2")
                .arg(QDir::toNativeSeparators(reader.backup_path()), error.message()),
            ErrorKind::NotFound);
    }
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        try {
            reader.extract_file(QStringLiteral("Library/SMS/sms.db") + suffix, path + suffix, home);
        } catch (const OperationCancelled&) {
            throw;
        } catch (const std::exception&) {
            // Most backups hold a checkpointed database without companions.
        }
    }
    rewrite_legacy_sms_database(path);
    return path;
}

SqliteDb connect_sms(const QString& path) {
    // The extracted copy is only read, so the connection is read-only: it still replays a "-wal"
    // companion, and never checkpoints into or otherwise changes the copy.
    //
    // Speed comes from the shape of the queries (they read the message-date index and the few
    // attachment joins instead of every message row), not from connection settings: measured on a
    // million-message database, memory-mapping the file, a larger page cache or in-memory temporary
    // tables each made these queries slower (mapping by about a third, and it adds the whole file to
    // the process's resident memory), so SQLite's defaults stay.
    return SqliteDb::open(path, SqliteDb::Mode::ReadOnly);
}

std::vector<Conversation> get_conversations(SqliteDb& db, const ContactLookup* contact_lookup) {
    struct ChatRow {
        qint64 chat_id;
        QString display_name;
        QString chat_identifier;
        qint64 message_count;
        std::optional<qint64> last_date;
    };
    std::vector<ChatRow> chats;
    {
        auto rows = db.prepare(
            QStringLiteral(
                "SELECT c.ROWID AS chat_id, COALESCE(c.display_name, '') AS display_name, "
                "COALESCE(c.chat_identifier, '') AS chat_identifier, s.message_count, s.last_date "
                "FROM chat c JOIN (%1) s ON s.chat_id = c.ROWID ORDER BY s.last_date DESC, c.ROWID")
                .arg(QLatin1String(MESSAGES_PER_CHAT)));
        while (rows.step()) {
            chats.push_back(
                {rows.int64(0), rows.text(1), rows.text(2), rows.int64(3), whole_number(rows, 4)});
        }
    }

    QHash<qint64, QStringList> participants_by_chat;
    {
        auto rows = db.prepare(QStringLiteral(
            "SELECT chj.chat_id, h.id FROM chat_handle_join chj JOIN handle h ON h.ROWID = chj.handle_id "
            "WHERE h.id IS NOT NULL AND h.id <> '' ORDER BY chj.chat_id, h.ROWID"));
        while (rows.step()) {
            QStringList& list = participants_by_chat[rows.int64(0)];
            const QString id = rows.text(1);
            if (!list.contains(id)) {
                list.append(id);
            }
        }
    }

    std::vector<Conversation> conversations;
    conversations.reserve(chats.size());
    for (const ChatRow& chat : chats) {
        const QString display_name = chat.display_name.trimmed();
        const QString raw_identifier = chat.chat_identifier.trimmed();
        const QStringList participants = participants_by_chat.value(chat.chat_id);
        const bool internal = _is_internal_chat_identifier(raw_identifier);

        QStringList names;
        QStringList detailed;
        for (const QString& participant : participants) {
            const QString name = resolved_name(participant, contact_lookup);
            names.append(name);
            detailed.append(name != participant ? QStringLiteral("%1 (%2)").arg(name, participant)
                                                : participant);
        }

        QString title;
        if (!display_name.isEmpty()) {
            title = display_name;
        } else if (participants.size() == 1) {
            title = names.first();
        } else if (participants.size() > 1) {
            title = _group_title(names);
        } else if (!raw_identifier.isEmpty() && !internal) {
            title = resolved_name(raw_identifier, contact_lookup);
        } else if (internal) {
            title = QStringLiteral("Group conversation");
        } else {
            title = QStringLiteral("(Unnamed conversation)");
        }

        QString subtitle;
        if (participants.size() == 1) {
            if (title != participants.first()) {
                subtitle = participants.first();
            }
        } else if (participants.size() > 1) {
            subtitle = QStringLiteral("Participants: ") + detailed.join(QStringLiteral(", "));
        } else if (!raw_identifier.isEmpty() && raw_identifier != title && !internal) {
            subtitle = raw_identifier;
        }

        QStringList search;
        auto add_search = [&search](const QString& value) {
            if (!value.isEmpty()) {
                search.append(value);
            }
        };
        add_search(raw_identifier);
        for (const QString& participant : participants) {
            add_search(participant);
        }
        for (const QString& name : std::as_const(names)) {
            add_search(name);
        }
        add_search(title);
        add_search(subtitle);

        conversations.push_back({chat.chat_id, title, search.join(QStringLiteral(" | ")), chat.message_count,
                                 chat.last_date, subtitle, participants});
    }
    return conversations;
}

ConversationIndexRows get_conversation_index_rows(SqliteDb& db) {
    ConversationIndexRows result;
    try {
        auto summaries = db.prepare(QString::fromLatin1(MESSAGES_PER_CHAT));
        while (summaries.step()) {
            result.summaries.push_back({summaries.int64(0), whole_number(summaries, 1).value_or(0),
                                        whole_number(summaries, 2), whole_number(summaries, 3)});
        }
        // Driven by the attachment joins, which are few, rather than by every message of every chat.
        auto attachments = db.prepare(QStringLiteral(
            "SELECT cmj.chat_id, m.ROWID AS message_id, m.date, a.ROWID, a.filename, a.mime_type, "
            "a.transfer_name, a.total_bytes "
            "FROM message_attachment_join maj CROSS JOIN message m ON m.ROWID = maj.message_id "
            "CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
            "CROSS JOIN attachment a ON a.ROWID = maj.attachment_id "
            "ORDER BY cmj.chat_id, m.ROWID, a.ROWID"));
        while (attachments.step()) {
            result.attachments.push_back({attachments.int64(0), attachments.int64(1),
                                          whole_number(attachments, 2), whole_number(attachments, 3),
                                          text(attachments, 4), text(attachments, 5), text(attachments, 6),
                                          whole_number(attachments, 7)});
        }
    } catch (const SqliteError& error) {
        throw AttachmentQueryError(
            QStringLiteral("Bulk conversation/attachment indexing failed: %1").arg(error.message()));
    }
    return result;
}

QString _clean_file_name(const QString& text, qsizetype max_chars) {
    // Besides the nine characters Windows reserves, control characters are replaced as well: they are
    // not allowed in Windows names either and would make the export fail there. So are invisible format
    // characters: a right-to-left override turns "invoice\u202Egpj.exe" into what a file manager shows
    // as "invoiceexe.jpg". The two joiners stay, which join what is visible (emoji sequences, scripts).
    static const QRegularExpression reserved(
        QStringLiteral("(?:[<>:\"/\\\\|?*\\p{Cc}\\p{Zl}\\p{Zp}]|(?![\\x{200C}\\x{200D}])\\p{Cf})+"));
    QString name = text;
    name.replace(reserved, QStringLiteral("_"));
    const auto trim = [](const QString& value) {
        qsizetype begin = 0;
        qsizetype end = value.size();
        const auto loose = [&value](qsizetype at) { return value.at(at).isSpace() || value.at(at) == u'.'; };
        while (begin < end && loose(begin)) {
            ++begin;
        }
        while (end > begin && loose(end - 1)) {
            --end;
        }
        return value.mid(begin, end - begin);
    };
    name = trim(name);
    name = left_code_points(name, max_chars);
    return trim(name);
}

QString safe_filename(const QString& text) {
    QString name = _clean_file_name(text, 100);
    if (name.isEmpty()) {
        return QStringLiteral("Conversation");
    }
    // Device names such as CON or LPT1 cannot be used as file names on Windows, whatever follows the dot.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\.|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch()) {
        name.prepend(u'_');
    }
    return name;
}

QString _group_title(const QStringList& names) {
    QStringList kept;
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty()) {
            kept.append(trimmed);
        }
    }
    if (kept.isEmpty()) {
        return QStringLiteral("Group conversation");
    }
    QString title = QStringLiteral("Group: ") + kept.mid(0, 3).join(QStringLiteral(", "));
    if (kept.size() > 3) {
        title += QStringLiteral(" +%1").arg(kept.size() - 3);
    }
    return title;
}

bool _is_internal_chat_identifier(const QString& identifier) {
    static const QRegularExpression internal(QStringLiteral("^chat[0-9a-f]+$"));
    return internal.match(identifier.trimmed().toLower()).hasMatch();
}

} // namespace qb
