#pragma once

// A conversation as the transcript and the table show it: each message of the chat with what belongs
// to it (its attachments, and what other rows say about it), gathered once per conversation, so that
// the renderers only read and never query.

#include "common/sqlite.h"
#include "exporter/attachments.h"
#include "exporter/message_text.h"

#include <QHash>
#include <span>
#include <vector>

namespace qb {

struct MessageRelations;

// What a message shows beyond its text and files: link previews and app cards. Empty until a reader of
// that content fills it.
struct RichContent {};

// One message with everything gathered about it.
struct MessageView {
    const MessageRecord* record = nullptr;
    std::size_t index = 0; // position in the conversation's messages
    // Every attachment row of the message, preview data included, by attachment row id; empty when the
    // attachments were not read.
    std::span<const AttachmentRecord> attachments;
    bool attachments_failed = false;             // the attachment tables could not be read
    const MessageRelations* relations = nullptr; // null: none, or relations are not shown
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

    const std::vector<MessageRecord>& messages() const { return messages_; }
    std::size_t size() const { return messages_.size(); }
    // The message at a position, or one of messages() by reference.
    MessageView view(std::size_t index) const;
    MessageView view(const MessageRecord& message) const;

private:
    const std::vector<MessageRecord>& messages_;
    bool attachments_failed_ = false;
    std::vector<AttachmentRecord> attachments_; // grouped by message id, in query order
    QHash<qint64, std::pair<std::size_t, std::size_t>> attachment_ranges_; // message id -> [begin, end)
};

} // namespace qb
