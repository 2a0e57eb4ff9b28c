/*
 * Loads a backup's conversations for display. The backup reader is opened, the Messages database
 * is copied into the workspace, validated and connected, names are read from Contacts, and the
 * conversation list is read. Each conversation then gets an index entry with its message count,
 * date range and attachment availability. The index is seeded from the conversation list and
 * refined by the summary and attachment rows of one query, whose attachments are matched against
 * files in the backup's manifest. Progress goes through an optional status callback, cancellation
 * is checked between steps, and any exception clears the workspace before it propagates.
 */
#include "exporter/load_conversations.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/text.h"
#include "compat/rules_manifest.h"
#include "contacts/load_contacts.h"
#include "exporter/message_text.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <QSet>

namespace qb {
namespace {

// The callback may be empty.
void send(const StatusCallback& status, const QString& text) {
    if (status) {
        status(text);
    }
}

// The comparison ignores case, and a missing value is not a payload.
bool ends_with_payload(const std::optional<QString>& value) {
    return value && value->endsWith(u".pluginpayloadattachment", Qt::CaseInsensitive);
}

// Backslashes count as separators too: a\b/c.jpg gives c.jpg, and a trailing separator gives ''.
QString last_segment(const QString& path) {
    QString normal = path;
    normal.replace(u'\\', u'/');
    return normal.section(u'/', -1);
}

// "2024-03-05 04:07:09 PM EST": the message time in local time with the zone's abbreviation.
QString message_date_text(const std::optional<qint64>& date) {
    // No date, or one that cannot be converted, gives empty text.
    if (!date) {
        return {};
    }
    const auto time = apple_time_to_datetime(QVariant(*date));
    if (!time) {
        return {};
    }
    const QDateTime local = time->toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss AP")) + u' ' + local.timeZoneAbbreviation();
}

std::optional<QDateTime> local_time(const std::optional<qint64>& date) {
    return date ? apple_time_to_datetime(QVariant(*date)) : std::nullopt;
}

} // namespace

// Returns the first record with that relative path, or null; the search is linear.
const AttachmentAmbiguity* ConversationIndexEntry::ambiguity(const QString& relative_path) const {
    for (const AttachmentAmbiguity& record : ambiguities) {
        if (record.relative_path == relative_path) {
            return &record;
        }
    }
    return nullptr;
}

ConversationIndex _build_conversation_index(BackupReader& reader, SqliteDb& db,
                                            const std::vector<Conversation>& conversations,
                                            const BackupInfo& backup, const StatusCallback& status) {
    ConversationIndex index;
    // Every conversation gets an entry before any query, so the values from the conversation list
    // remain if the index query fails.
    for (const Conversation& conversation : conversations) {
        ConversationIndexEntry entry;
        entry.messages = conversation.message_count;
        entry.last_date = local_time(conversation.last_date);
        entry.device_name = backup.device_name;
        entry.backup_path = backup.path;
        index.emplace(conversation.chat_id, std::move(entry));
    }
    send(status, QStringLiteral("Indexing message details..."));

    ConversationIndexRows rows;
    try {
        rows = get_conversation_index_rows(db);
    } catch (const AttachmentQueryError&) {
        // Attachment counts cannot be known, so every entry is marked as failed and returned with
        // only its list values.
        for (auto& [chat_id, entry] : index) {
            entry.processing_failed = 1;
        }
        send(status,
             QStringLiteral(
                 "Attachment availability could not be indexed; conversation list is still available."));
        return index;
    }
    // Summaries replace the list's count and dates; a summary for a chat that is not in the list
    // is ignored.
    for (const ChatSummaryRow& summary : rows.summaries) {
        const auto found = index.find(summary.chat_id);
        if (found != index.end()) {
            found->second.messages = summary.message_count;
            found->second.first_date = local_time(summary.first_date);
            found->second.last_date = local_time(summary.last_date);
        }
    }

    const qint64 total = static_cast<qint64>(rows.attachments.size());
    send(status, QStringLiteral("Checking attachment availability... %1 references").arg(count_text(total)));
    const FileLookup lookup = reader.build_file_lookup();
    const QStringList markers = rule_for_ios(backup.ios_version).attachment_markers;
    // Holds the pairs of chat id and attachment row id already counted.
    QSet<QPair<qint64, qint64>> counted;

    qint64 number = 0;
    for (const AttachmentReferenceRow& row : rows.attachments) {
        ++number;
        // Cancellation is checked on the first row and on every 250th, and progress is sent on
        // every 500th. With 1200 rows, checks happen at 1, 250, 500, 750 and 1000, and progress at
        // 500 and 1000.
        if (number == 1 || number % 250 == 0) {
            check_cancelled();
        }
        if (number % 500 == 0) {
            send(status, QStringLiteral("Checking attachment availability... %1 / %2 references")
                             .arg(count_text(number), count_text(total)));
        }
        const auto found = index.find(row.chat_id);
        // Rows of chats that have no entry are skipped.
        if (found == index.end()) {
            continue;
        }
        // A row without an attachment row id is never deduplicated.
        if (row.rowid) {
            // One attachment row referenced again in the same chat is one reference.
            const QPair<qint64, qint64> key{row.chat_id, *row.rowid};
            if (counted.contains(key)) {
                continue;
            }
            counted.insert(key);
        }
        // Plugin payload files are left out of every count, including referenced; their key above
        // is still recorded.
        if (ends_with_payload(row.filename) || ends_with_payload(row.transfer_name)) {
            continue;
        }
        ConversationIndexEntry& entry = found->second;
        // Every referenced row adds to exactly one of available, unavailable or ambiguous below,
        // so referenced is their sum.
        ++entry.referenced;
        const std::optional<QString> relative = _attachment_relative_path_with_markers(row.filename, markers);
        // An attachment whose path cannot be mapped into the backup is unavailable.
        if (!relative) {
            ++entry.unavailable;
            continue;
        }
        const FileCandidates candidates = BackupReader::find_file_candidates_cached(*relative, &lookup);
        if (candidates.rows.size() == 1) {
            // Only what can be copied out counts as available: the manifest may list a file whose stored
            // bytes are gone.
            ++(reader.payload_listed(candidates.rows.front()) ? entry.available : entry.unavailable);
            continue;
        }
        if (candidates.rows.empty()) {
            ++entry.unavailable;
            continue;
        }
        // With several candidates, each row counts as ambiguous, but only the first row with a
        // given relative path makes a record.
        ++entry.ambiguous;
        if (entry.ambiguity(*relative) != nullptr) {
            continue;
        }
        AttachmentAmbiguity record;
        record.relative_path = *relative;
        const QString transfer_name = row.transfer_name.value_or(QString());
        const QString file_part = last_segment(row.filename.value_or(QString()));
        // The label is the transfer name, else the last segment of the file name, else Attachment.
        record.label = !transfer_name.isEmpty() ? transfer_name
                       : !file_part.isEmpty()   ? file_part
                                                : QStringLiteral("Attachment");
        record.filename = row.filename.value_or(QString());
        record.mime_type = row.mime_type.value_or(QString());
        record.message_id = row.message_id;
        record.message_date = message_date_text(row.date);
        for (const ManifestRow& manifest_row : candidates.rows) {
            AttachmentCandidate candidate;
            candidate.file_id = manifest_row.file_id;
            candidate.domain = manifest_row.domain;
            candidate.relative_path = manifest_row.relative_path;
            candidate.match_type = match_type_name(candidates.match_type);
            // Source path and size are set only when the stored file resolves; otherwise the
            // candidate keeps their defaults.
            if (const auto source = reader.resolved_stored_file(manifest_row.file_id)) {
                candidate.source_path = *source;
                candidate.size = QFileInfo(*source).size();
            }
            record.candidates.push_back(std::move(candidate));
        }
        entry.ambiguities.append(std::move(record));
    }
    send(status, QStringLiteral("Checking attachment availability... complete"));
    return index;
}

ConversationLoad load_conversations(const BackupInfo& backup, const std::optional<QString>& password,
                                    const QString& workspace, const StatusCallback& status) {
    try {
        check_cancelled();
        // Each step needs the one before it: the reader for extraction, the extracted path for
        // validation and the connection, and the connection for the list, the index and the
        // profile.
        BackupReader reader(backup.path, password, status);

        send(status, QStringLiteral("Extracting Messages database..."));
        const QString sms_db_path = extract_sms_db(reader, workspace);
        check_cancelled();

        send(status, QStringLiteral("Validating Messages database..."));
        SmsDatabaseValidation validation = validate_sms_database(sms_db_path);
        SqliteDb connection = connect_sms(sms_db_path);

        send(status, QStringLiteral("Reading Contacts for names..."));
        // Contacts are read before the conversation list, which takes the lookup to put names on
        // conversations.
        auto [lookup, contact_info] = load_contact_lookup(reader, workspace);
        check_cancelled();

        send(status, QStringLiteral("Loading conversations..."));
        std::vector<Conversation> conversations = get_conversations(connection, &lookup);

        ConversationIndex index =
            _build_conversation_index(reader, connection, conversations, backup, status);
        check_cancelled();

        send(status, QStringLiteral("Ready"));
        CompatibilityProfile profile = build_profile(backup.ios_version, connection);

        // The reader and the connection move into the result, which then owns them.
        return ConversationLoad{std::move(reader),
                                workspace,
                                sms_db_path,
                                std::move(connection),
                                std::move(conversations),
                                std::move(index),
                                std::move(profile),
                                std::move(lookup),
                                std::move(contact_info),
                                std::move(validation)};
    } catch (...) {
        // The connection and the reader are closed by now (they lived in the try block); what they
        // left in the workspace goes with it.
        cleanup_workspace(workspace);
        // The original exception propagates after the cleanup.
        throw;
    }
}

} // namespace qb
