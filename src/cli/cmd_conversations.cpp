// quillbrook-cli conversations BACKUP [--password-stdin] [--json]: the conversation list the Export page
// would build for a backup, with each conversation's message count, date range and attachment availability.
#include "backup/discovery.h"
#include "cli/command.h"
#include "cli/json_output.h"
#include "common/error.h"
#include "common/text.h"
#include "compat/profile.h"
#include "exporter/load_conversations.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace qb::cli {
namespace {

using Json = nlohmann::ordered_json;

// Qt's toStdString yields UTF-8, which is the encoding nlohmann::json expects in its string
// values.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// An absent value becomes JSON null rather than 0, so a reader can tell an unknown size or date
// from a real zero.
Json optional_number(const std::optional<qint64>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Local date-time with its offset, e.g. "2024-03-10T12:31:00-04:00".
Json date_json(const std::optional<QDateTime>& time) {
    // Re-expressing the time at its own UTC offset keeps the same instant and wall-clock time but
    // pins that offset, so the ISO text ends with it; an absent time becomes null.
    return time ? Json(utf8(time->toOffsetFromUtc(time->offsetFromUtc()).toString(Qt::ISODate)))
                : Json(nullptr);
}

// Converts one conversation's attachment index: the counts and dates go in as they are, and each
// ambiguous attachment becomes an entry listing every backup file it could match.
Json to_json(const ConversationIndexEntry& entry) {
    Json ambiguities = Json::object();
    for (const AttachmentAmbiguity& record : entry.ambiguities) {
        Json candidates = Json::array();
        for (const AttachmentCandidate& c : record.candidates) {
            // One object per candidate file; its size is null when the index does not know it.
            candidates.push_back(Json{{"file_id", utf8(c.file_id)},
                                      {"domain", utf8(c.domain)},
                                      {"relative_path", utf8(c.relative_path)},
                                      {"match_type", utf8(c.match_type)},
                                      {"source_path", utf8(QDir::toNativeSeparators(c.source_path))},
                                      {"size", optional_number(c.size)}});
        }
        // Keyed by the attachment's relative path; if two records share a path, the later one
        // replaces the earlier in this object.
        ambiguities[utf8(record.relative_path)] = Json{{"label", utf8(record.label)},
                                                       {"filename", utf8(record.filename)},
                                                       {"mime_type", utf8(record.mime_type)},
                                                       {"message_id", record.message_id},
                                                       {"message_date", utf8(record.message_date)},
                                                       {"candidates", candidates}};
    }
    return Json{{"messages", entry.messages},
                {"first_date", date_json(entry.first_date)},
                {"last_date", date_json(entry.last_date)},
                {"referenced", entry.referenced},
                {"available", entry.available},
                {"unavailable", entry.unavailable},
                {"ambiguous", entry.ambiguous},
                {"processing_failed", entry.processing_failed},
                {"ambiguities", ambiguities},
                {"device_name", utf8(entry.device_name)},
                {"backup_path", utf8(QDir::toNativeSeparators(entry.backup_path))}};
}

// Builds the whole --json document: the backup, the database check, the contact lookup summary,
// the compatibility report and the conversations in load order.
Json to_json(const ConversationLoad& load, const BackupInfo& backup) {
    Json conversations = Json::array();
    for (const Conversation& c : load.conversations) {
        Json participants = Json::array();
        for (const QString& p : c.participants) {
            participants.push_back(utf8(p));
        }
        Json item{{"chat_id", c.chat_id},
                  {"title", utf8(c.title)},
                  {"identifier", utf8(c.identifier)},
                  {"message_count", c.message_count},
                  {"last_date", optional_number(c.last_date)},
                  {"subtitle", utf8(c.subtitle)},
                  {"participants", participants}};
        // A conversation without an index entry still appears, with "index" set to null.
        const auto entry = load.conversation_index.find(c.chat_id);
        item["index"] = entry != load.conversation_index.end() ? to_json(entry->second) : Json(nullptr);
        conversations.push_back(std::move(item));
    }
    // Contact lookup errors are listed here as well as printed as status lines in run.
    Json errors = Json::array();
    for (const QString& error : load.contact_info.errors) {
        errors.push_back(utf8(error));
    }
    return Json{{"backup", backup_json(backup)},
                {"validation", Json{{"message_count", load.validation.message_count},
                                    {"chat_count", load.validation.chat_count},
                                    {"quick_check", utf8(load.validation.quick_check)}}},
                {"contacts", Json{{"databases_scanned", load.contact_info.databases_scanned},
                                  {"contacts_named", load.contact_info.contacts_named},
                                  {"identifiers_indexed", load.contact_info.identifiers_indexed},
                                  {"errors", errors}}},
                {"compatibility_profile", public_report(load.compatibility_profile)},
                {"conversations", conversations}};
}

// Absent times print as "-"; present ones use the time's own zone and show no offset, unlike the
// JSON form.
QString day(const std::optional<QDateTime>& time) {
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

// Nine columns with cells capped at 48 characters; the count columns are right-aligned so their
// digits line up, and text columns are left-aligned.
void print_table(QTextStream& out, const ConversationLoad& load) {
    using Row = std::array<QString, 9>;
    std::vector<Row> rows{{QStringLiteral("CHAT"), QStringLiteral("TITLE"), QStringLiteral("SUBTITLE"),
                           QStringLiteral("MESSAGES"), QStringLiteral("FIRST"), QStringLiteral("LAST"),
                           QStringLiteral("AVAILABLE"), QStringLiteral("REVIEW"),
                           QStringLiteral("UNAVAILABLE")}};
    for (const Conversation& c : load.conversations) {
        const auto found = load.conversation_index.find(c.chat_id);
        // A conversation missing from the index gets a default entry, so its dates print as "-".
        const ConversationIndexEntry entry =
            found != load.conversation_index.end() ? found->second : ConversationIndexEntry{};
        // When attachment processing failed for a conversation, its three attachment counts are
        // shown as "?" rather than as counts that may be wrong.
        const bool failed = entry.processing_failed != 0;
        // MESSAGES prefers the index's count and falls back to the conversation's own count only
        // when there is no index entry; REVIEW shows the ambiguous attachments.
        rows.push_back({QString::number(c.chat_id), escape_control_characters(c.title),
                        c.subtitle.isEmpty() ? QStringLiteral("-") : escape_control_characters(c.subtitle),
                        count_text(found != load.conversation_index.end() ? entry.messages : c.message_count),
                        day(entry.first_date), day(entry.last_date),
                        failed ? QStringLiteral("?") : count_text(entry.available),
                        failed ? QStringLiteral("?") : count_text(entry.ambiguous),
                        failed ? QStringLiteral("?") : count_text(entry.unavailable)});
    }
    std::array<qsizetype, 9> widths{};
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < widths.size(); ++column) {
            // Capping the measured size at 48 keeps a column no wider than its truncated cells; a
            // 60-character title gives width 48.
            widths[column] = std::max(widths[column], std::min<qsizetype>(row[column].size(), 48));
        }
    }
    for (const Row& row : rows) {
        QString line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            QString cell = row[column];
            if (cell.size() > 48) {
                // 47 characters plus the ellipsis make exactly 48, matching the cap above.
                cell = cell.left(47) + u'…';
            }
            // Columns 0, 3, 6, 7 and 8 are CHAT, MESSAGES, AVAILABLE, REVIEW and UNAVAILABLE.
            const bool number = column == 0 || column == 3 || column >= 6;
            line += number ? cell.rightJustified(widths[column]) : cell.leftJustified(widths[column]);
            // Two spaces separate columns; none follow the last one.
            line += column + 1 < row.size() ? QStringLiteral("  ") : QString();
        }
        while (line.endsWith(u' ')) {
            line.chop(1);
        }
        out << line << '\n';
    }
}

// Lists a backup's conversations: checks the folder, asks for the password only when the backup is
// encrypted, loads the Messages data into a scratch workspace and prints JSON or a table.
int run(Args& args, Io& io) {
    const bool password_stdin = args.flag(QStringLiteral("--password-stdin"));
    const bool json = args.flag(QStringLiteral("--json"));
    const QString folder = QDir::fromNativeSeparators(
        platform::expand_user(args.positional(QStringLiteral("the backup folder"))));
    args.finish();

    // No value here means the folder lacks the files named in the message below, reported as a
    // not-found error.
    const std::optional<BackupInfo> backup = inspect_backup(folder);
    if (!backup) {
        throw Error(
            QStringLiteral("%1 is not an iOS backup folder (it needs Manifest.plist, and Manifest.db or, "
                           "for backups of iOS 9 and earlier, Manifest.mbdb).")
                .arg(QDir::toNativeSeparators(folder)),
            ErrorKind::NotFound);
    }
    // Stays empty for unencrypted backups; for encrypted ones the result of reading is passed on
    // as it is, even when no password could be read.
    std::optional<QString> password;
    if (backup->encrypted) {
        password = read_password(password_stdin, QStringLiteral("Backup password: "));
    }

    // The workspace object lives until run returns, so its path stays valid for the whole load.
    const JobWorkspace workspace = new_command_workspace(QStringLiteral("conversation-list"));
    io.status(QStringLiteral("Opening backup..."));
    ConversationLoad load = load_conversations(*backup, password, workspace.path(),
                                               [&io](const QString& text) { io.status(text); });
    io.status(QStringLiteral("Loaded %1 conversations from a verified Messages database (%2 messages).")
                  .arg(count_text(static_cast<qint64>(load.conversations.size())),
                       count_text(load.validation.message_count)));
    // Contact errors are escaped because their text can carry names taken from the backup.
    for (const QString& error : load.contact_info.errors) {
        io.status(QStringLiteral("Contacts: %1").arg(escape_control_characters(error)));
    }
    // --json is checked first, so an empty list still prints the full document with an empty
    // conversations array.
    if (json) {
        io.out << json_text(to_json(load, *backup)) << '\n';
    } else if (load.conversations.empty()) {
        io.out << "No conversations found.\n";
    } else {
        print_table(io.out, load);
    }
    return EXIT_OK;
}

const Register registration{{QStringLiteral("conversations"),
                             QStringLiteral("conversations BACKUP [--password-stdin] [--json]"), run}};

} // namespace
} // namespace qb::cli
