#pragma once

// The records of conversation.jsonl, the machine-readable transcript: a first line describing the export,
// then one line per message in the transcript's order. The layout is versioned by
// JSONL_SCHEMA_VERSION, which changes only together with a documented change of the fields (README,
// the export manual page); fields are only ever added within one version.

#include "backup/discovery.h"
#include "exporter/filters.h"
#include "exporter/json_lines.h"
#include "exporter/jsonl_relations.h"
#include "exporter/message_card.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace qb {

inline constexpr int JSONL_SCHEMA_VERSION = 1;
inline const QString JSONL_SCHEMA_NAME = QStringLiteral("quillbrook-conversation");

// What the first line says about the export.
struct JsonlExportInfo {
    QString program_version;
    QDateTime exported_at; // local time
    QString time_zone;     // as the transcript's notice gives it
    std::optional<BackupInfo> backup;
    qint64 conversation_id = 0;
    QString conversation_title;
    std::optional<QDate> date_from;
    std::optional<QDate> date_to;
    FilterOptions filter_options;
    bool attachments = true; // whether attachments were looked up and copied
    bool attachment_package = false;
    bool message_relations = false; // reactions, replies and edits resolved
    qint64 messages = 0;
};

struct JsonlAttachment {
    QString name; // the label the transcript shows
    QString mime_type;
    std::optional<qint64> size; // as the database records it
    QString status;             // one of the attachment status values; empty when not looked up
    QString package_path;       // "Attachments/ATT-0001_..." with a package
    QString sha256;             // of the package copy
    std::optional<qint64> package_bytes;
};

struct JsonlAudio {
    std::optional<double> duration_seconds;
    QString transcription;
};

struct JsonlMessage {
    qint64 rowid = 0;
    QString guid;
    std::optional<QDateTime> local_time;
    int utc_offset = 0;
    std::optional<qint64> apple_time; // as stored
    QString handle;
    QString contact_name; // from the address book; empty when none
    bool is_me = false;
    QString service;
    QString text;         // the text to show; empty when there is none
    bool decoded = false; // taken from the archived rich text
    QString subject;
    QString note; // what the transcript shows instead of an empty bubble, or empty
    std::vector<JsonlAttachment> attachments;
    std::optional<JsonlAudio> audio;
    const MessageCard* card = nullptr;
    // A card picture that went into the package.
    QString card_picture_path;
    QString card_picture_sha256;
    // With the conversation's relations resolved: what the row is and what other rows say about it.
    std::optional<JsonlRelations> relations;
};

// "2024-03-05T16:07:12-05:00": a local time with its offset from UTC.
QString iso_time_with_offset(const QDateTime& local, int utc_offset_seconds);

void write_jsonl_header(JsonLinesWriter& out, const JsonlExportInfo& info);
void write_jsonl_message(JsonLinesWriter& out, const JsonlMessage& message);

} // namespace qb
