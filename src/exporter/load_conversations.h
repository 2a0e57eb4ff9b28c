#pragma once

#include "backup/backup_reader.h"
#include "backup/discovery.h"
#include "common/sqlite.h"
#include "compat/profile.h"
#include "contacts/contact_lookup.h"
#include "exporter/attachments.h"
#include "exporter/conversations.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qb {

// An attachment path that more than one stored file could hold, for the person to settle.
struct AttachmentAmbiguity {
    QString relative_path;
    QString label; // the transfer name, else the last part of the filename, else "Attachment"
    QString filename;
    QString mime_type;
    qint64 message_id = 0;
    QString message_date; // "2024-03-05 04:07:09 PM EST" in local time; empty without a date
    std::vector<AttachmentCandidate> candidates;
};

// What the conversation list shows for one chat without touching the databases again.
struct ConversationIndexEntry {
    qint64 messages = 0;
    std::optional<QDateTime> first_date;
    std::optional<QDateTime> last_date;
    qint64 referenced = 0;
    qint64 available = 0;
    qint64 unavailable = 0;
    qint64 ambiguous = 0;
    qint64 processing_failed = 0;
    QList<AttachmentAmbiguity> ambiguities; // one per distinct path, in the order met
    QString device_name;
    QString backup_path;

    const AttachmentAmbiguity* ambiguity(const QString& relative_path) const;
};

using ConversationIndex = std::map<qint64, ConversationIndexEntry>;

// Everything a loaded backup gives the conversation list.
struct ConversationLoad {
    BackupReader reader;
    QString workspace;
    QString sms_db_path;
    SqliteDb connection; // opened by the load; kept only to be closed with the data set
    std::vector<Conversation> conversations;
    ConversationIndex conversation_index;
    CompatibilityProfile compatibility_profile;
    ContactLookup contact_lookup;
    ContactLoadInfo contact_info;
    SmsDatabaseValidation validation;
};

using StatusCallback = std::function<void(const QString&)>;

// Opens the backup, copies its Messages database (with companions) into the workspace, checks it, reads
// the address books, lists the conversations, indexes their messages and attachment availability and
// builds the compatibility profile. Status texts go to status; cancellation is checked between steps.
// On any failure or cancellation the workspace is removed and the error passes on.
ConversationLoad load_conversations(const BackupInfo& backup, const std::optional<QString>& password,
                                    const QString& workspace, const StatusCallback& status = {});

// Per-chat counts and dates from the two bulk queries, and every attachment reference resolved against
// one lookup of the whole manifest. A failed attachment query leaves the index without availability.
ConversationIndex _build_conversation_index(BackupReader& reader, SqliteDb& db,
                                            const std::vector<Conversation>& conversations,
                                            const BackupInfo& backup, const StatusCallback& status = {});

} // namespace qb
