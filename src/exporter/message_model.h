#pragma once

// A conversation as the transcript and the table show it: each message of the chat with what belongs
// to it (its attachments, and what other rows say about it), gathered once per conversation, so that
// the renderers only read and never query.

#include "common/sqlite.h"
#include "exporter/attachments.h"
#include "exporter/message_card.h"
#include "exporter/message_relations.h"
#include "exporter/message_text.h"

#include <QHash>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace qb {

// What a message shows beyond its text and files: the card of a link preview or an app message, and what
// Messages stored with an audio message.
struct RichContent {
    std::optional<MessageCard> card;
    // The message names a balloon whose payload could not be read: it is shown as it would be without
    // cards, and counted in the notes.
    bool payload_unreadable = false;
    bool audio_message = false;
    QString transcription; // of an audio message, when Messages stored one
};

// One message with everything gathered about it.
struct MessageView {
    const MessageRecord* record = nullptr;
    std::size_t index = 0; // position in the conversation's messages
    // Every attachment row of the message, preview data included, by attachment row id; empty when the
    // attachments were not read.
    std::span<const AttachmentRecord> attachments;
    bool attachments_failed = false;             // the attachment tables could not be read
    const MessageRelations* relations = nullptr; // what other rows say about it; null: nothing
    const ReactionRow* reaction = nullptr;       // when the message is itself a reaction
    const RichContent* rich = nullptr;           // null: none
};

class ConversationModel {
public:
    // The model refers to the messages (all messages of one chat, oldest first), which must outlive it.
    explicit ConversationModel(const std::vector<MessageRecord>& messages);
    explicit ConversationModel(std::vector<MessageRecord>&& messages) = delete;

    // Reads the attachments of every message in one query. When the attachment tables cannot be read,
    // every message's attachments count as failed; this never throws for that.
    void load_attachments(SqliteDb& db);
    // Reads the payloads of link previews and app messages and the transcriptions of audio messages, one
    // query each, and decodes them. A database without those columns, or one that cannot be read, gives
    // no rich content: the messages are shown as before. Reactions never get a card.
    void load_rich_content(SqliteDb& db);
    // Whether any message has rich content (a card, an audio message's transcription, a payload that
    // could not be read).
    bool has_rich_content() const { return !rich_.empty(); }

    // Resolves what the rows say about each other (reactions, replies, edits, unsent parts, effects) in
    // one pass over the messages in order. Only records read with their relation columns carry any.
    void resolve_relations();
    // Whether the records were read with their relation columns (they carry guids); without them the
    // conversation is shown as it is stored.
    bool relations_shown() const { return relations_shown_; }
    // The earlier versions of an edited message, one per line, for keyword search; empty for others.
    QString earlier_text(std::size_t index) const;

    const std::vector<MessageRecord>& messages() const { return messages_; }
    std::size_t size() const { return messages_.size(); }
    // The message at a position, or one of messages() by reference.
    MessageView view(std::size_t index) const;
    MessageView view(const MessageRecord& message) const;

private:
    using RowOf = std::function<std::size_t(const QString& guid)>;
    void add_reaction_row(std::size_t row, const ReactionType& type, const RowOf& row_of);
    void add_own_relations(std::size_t row, const RowOf& row_of);

    const std::vector<MessageRecord>& messages_;
    bool attachments_failed_ = false;
    std::vector<AttachmentRecord> attachments_; // grouped by message id, in query order
    QHash<qint64, std::pair<std::size_t, std::size_t>> attachment_ranges_; // message id -> [begin, end)
    bool relations_shown_ = false;
    std::unordered_map<std::size_t, MessageRelations> relations_; // by position
    std::unordered_map<std::size_t, ReactionRow> reaction_rows_;  // by position
    std::unordered_map<qint64, RichContent> rich_;                         // by message id
};

} // namespace qb
