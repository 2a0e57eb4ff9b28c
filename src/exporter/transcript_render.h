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

// What the notes say about reactions, replies and edits.
struct RelationCounts {
    qint64 reaction_rows = 0;        // kept rows that are reactions or their removal
    qint64 in_place = 0;             // reactions shown on the message they react to
    qint64 outside = 0;              // reactions shown as lines of their own
    qint64 replies = 0;              // replies shown with their quotation
    qint64 edited = 0;               // edited messages shown with their earlier versions
    qint64 unsent = 0;               // messages shown as unsent
    qint64 unreadable_reactions = 0; // reactions whose message could not be read from the row
    qint64 unreadable_histories = 0; // messages whose edit and unsend history could not be read
};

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

    // Reactions, replies and edits are shown (the option is on and the records carry relations).
    bool relations = false;
    std::vector<bool> bubble; // by position in the model: shown as a bubble of this transcript
    RelationCounts related;
    // The local time of a row of the conversation (reactions, originals of replies), worked out once.
    const std::optional<std::pair<QDateTime, int>>& local_time(std::size_t row);
    std::vector<std::optional<std::pair<QDateTime, int>>> local_times; // by position; from the kept rows
    std::vector<bool> local_time_known;
};

// Sets the run up to show relations for the kept messages when the options and the records allow.
void prepare_relations(TranscriptRun& run, const std::vector<FilteredMessage>& filtered);

// A row of the conversation with its local time, as the filter would have kept it.
FilteredMessage row_item(const MessageRecord& message);

// The anchor id of a message bubble, made from its guid ("m-" and the guid's letters, digits, "-", "_",
// "." and ":", anything else as "_").
QString message_anchor(const QString& guid);

// The parts of a bubble that show relations, in the order the bubble has them.
void write_reply_quote(TranscriptRun& run, const MessageRelations& relations);
// The reactions on the given parts, as one row of chips; nothing when there are none.
void write_reaction_chips(TranscriptRun& run, const MessageRelations* relations,
                          const std::vector<int>& parts, const FilteredMessage& item);
void write_unsent_note(TranscriptRun& run, const MessageRecord& message);
void write_history(TranscriptRun& run, const MessageRelations& relations);
void write_effect(TranscriptRun& run, const MessageRelations& relations);
// A reaction whose message is not in the transcript, as a line at its own time.
void write_reaction_line(TranscriptRun& run, const FilteredMessage& item, const MessageView& view);

// Writes one kept message: its day separator when a new day begins, then its bubble.
void write_message(TranscriptRun& run, const FilteredMessage& item);

// Writes a message's card (a link preview, an app's card) inside its bubble, with its picture taken from
// the message's preview data files (payload, in attachment order) when one is stored.
void write_card(TranscriptRun& run, const MessageCard& card,
                const std::vector<const AttachmentRecord*>& payload, const FilteredMessage& item,
                const QString& sender);

// The stylesheet rules of cards, audio transcriptions and durations, added when a transcript has cards.
extern const char CARD_STYLESHEET[];

} // namespace qb
