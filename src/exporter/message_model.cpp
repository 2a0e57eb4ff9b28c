/*
 * Builds the per-conversation view of messages. load_attachments fetches every attachment row of
 * the chat's messages in one query into one flat vector, keeping a [begin, end) range per message
 * id. view then puts together a MessageView for one position from that vector and from the
 * relation, reaction and rich-content maps. The model keeps a reference to the caller's message
 * vector, so positions, and the pointer arithmetic in the by-reference view, hold only while that
 * vector stays unchanged. load_attachments clears its state first, so a second call replaces the
 * first result.
 */
#include "exporter/message_model.h"

#include "exporter/sql_values.h"

#include <algorithm>

namespace qb {

ConversationModel::ConversationModel(const std::vector<MessageRecord>& messages) : messages_(messages) {}

void ConversationModel::load_attachments(SqliteDb& db) {
    attachments_.clear();
    attachment_ranges_.clear();
    attachments_failed_ = false;
    if (messages_.empty()) {
        return;
    }
    // The rows of the conversation's range of message ids, in one pass over the join's index; rows of
    // other chats in that range are passed over.
    std::vector<qint64> ids;
    ids.reserve(messages_.size());
    for (const MessageRecord& message : messages_) {
        ids.push_back(message.message_id);
    }
    // Sorted so that front and back give the BETWEEN bounds and binary_search can test membership;
    // e.g. ids 7, 3, 12 query 3 to 12, and rows for ids 4 to 11 that belong to other chats are
    // dropped.
    std::sort(ids.begin(), ids.end());
    try {
        auto rows = db.prepare(QStringLiteral(
            "SELECT maj.message_id, a.ROWID, a.filename, a.mime_type, a.transfer_name, a.total_bytes "
            "FROM message_attachment_join maj JOIN attachment a ON a.ROWID = maj.attachment_id "
            "WHERE maj.message_id BETWEEN ? AND ? ORDER BY maj.message_id, a.ROWID"));
        rows.bind(1, ids.front());
        rows.bind(2, ids.back());
        while (rows.step()) {
            const qint64 message_id = rows.int64(0);
            if (!std::binary_search(ids.begin(), ids.end(), message_id)) {
                continue;
            }
            auto range = attachment_ranges_.find(message_id);
            if (range == attachment_ranges_.end()) {
                // A new range starts empty at the current end; rows arrive ordered by message id,
                // so each message's rows are contiguous and the end moves forward after every
                // push.
                range = attachment_ranges_.insert(message_id, {attachments_.size(), attachments_.size()});
            }
            attachments_.push_back({rows.int64(1), sql_values::text(rows, 2), sql_values::text(rows, 3),
                                    sql_values::text(rows, 4), sql_values::whole_number(rows, 5)});
            range->second = attachments_.size();
        }
    } catch (const SqliteError&) {
        // Shown on every message as an attachment failure, as a failed lookup of each one would be.
        attachments_.clear();
        attachment_ranges_.clear();
        attachments_failed_ = true;
    }
}

MessageView ConversationModel::view(std::size_t index) const {
    MessageView view;
    // index is not checked and must be below size().
    view.record = &messages_[index];
    view.index = index;
    view.attachments_failed = attachments_failed_;
    const auto range = attachment_ranges_.constFind(view.record->message_id);
    if (range != attachment_ranges_.constEnd()) {
        // The span points into attachments_, so it stays valid only until the next
        // load_attachments call.
        view.attachments = std::span<const AttachmentRecord>(attachments_.data() + range->first,
                                                             range->second - range->first);
    }
    if (const auto relations = relations_.find(index); relations != relations_.end()) {
        view.relations = &relations->second;
    }
    if (const auto reaction = reaction_rows_.find(index); reaction != reaction_rows_.end()) {
        view.reaction = &reaction->second;
    }
    if (const auto rich = rich_.find(view.record->message_id); rich != rich_.end()) {
        view.rich = &rich->second;
    }
    return view;
}

QString ConversationModel::earlier_text(std::size_t index) const {
    const auto relations = relations_.find(index);
    if (relations == relations_.end()) {
        return {};
    }
    QStringList texts;
    for (const PartVersion& version : relations->second.earlier_versions) {
        texts << version.text;
    }
    return texts.join(u'\n');
}

MessageView ConversationModel::view(const MessageRecord& message) const {
    // The pointer difference is a position only when message is an element of messages(); a copy
    // of a record gives a meaningless index.
    return view(static_cast<std::size_t>(&message - messages_.data()));
}

} // namespace qb
