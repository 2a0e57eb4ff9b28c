#pragma once

#include "exporter/export_job.h"
#include "exporter/filters.h"
#include "exporter/html_transcript.h"

#include <QDate>
#include <QString>
#include <optional>

namespace qb {

// What "Apply Options" froze for one conversation: the export runs from this record only, so the count
// the user saw, the summary and the files written always agree.
struct ExportPlan {
    std::optional<QString> source_identity; // the loaded backup's identity when the options were applied
    qint64 conversation_id = 0;
    QString conversation_title;
    std::optional<QDate> date_from; // only with "Filter by date range"
    std::optional<QDate> date_to;
    FilterOptions filter_options;
    QString format = EXPORT_FORMAT_ALL;
    bool include_attachments = true;
    bool attachment_package = false; // attachments included and the package asked for
    bool heic_pictures = true;       // HEIC and HEIF photos also shown as pictures
    bool message_relations = true;   // reactions, replies and edits shown as the phone shows them
    bool jsonl = false;              // also save conversation.jsonl
    QString destination;             // "~" expanded
    AttachmentChoices attachment_choices;
    qint64 filtered_count = 0; // messages the options select
};

} // namespace qb
