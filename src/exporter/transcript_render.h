#pragma once

// One rendering of a transcript: what its steps share (the document, the counters, the attachments)
// and the renderer of one message. Used by build_html only.

#include "exporter/display_time.h"
#include "exporter/document_writer.h"
#include "exporter/html_transcript.h"
#include "exporter/message_model.h"
#include "exporter/transcript_attachments.h"

#include <QDate>
#include <QHash>
#include <optional>

namespace qb {

struct TranscriptRun {
    TranscriptRun(QIODevice& sink, const ConversationModel& model, BackupReader* reader,
                  const QString& output_dir, const HtmlOptions& options)
        : out(sink), model(model), options(options), attachments(reader, output_dir, options) {}

    // The sender text of a handle, worked out once per handle.
    QString sender_of(const QString& handle);

    DocumentWriter out;
    const ConversationModel& model;
    const HtmlOptions& options;
    TranscriptAttachments attachments;
    TranscriptCounts counts;
    ZoneAbbreviations zones;
    QHash<QString, QString> senders;
    std::optional<QDate> last_day; // of the last day separator written
};

// Writes one kept message: its day separator when a new day begins, then its bubble.
void write_message(TranscriptRun& run, const FilteredMessage& item);

} // namespace qb
