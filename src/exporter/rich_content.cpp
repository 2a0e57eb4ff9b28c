// The rich content of a conversation model: cards from balloon payloads, transcriptions of audio
// messages.
#include "exporter/message_model.h"

#include <QStringList>
#include <algorithm>

namespace qb {
namespace {

// Collects the column names of the message table, so each query below runs only when every column
// it reads exists; a schema without them gets no cards or transcriptions.
QStringList message_columns(SqliteDb& db) {
    QStringList columns;
    auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info('message')"));
    while (info.step()) {
        columns.append(info.text(0));
    }
    return columns;
}

} // namespace

// Rebuilds rich_ from scratch for the messages already in messages_, so it must run after they are
// loaded; both queries key their entries by message id.
void ConversationModel::load_rich_content(SqliteDb& db) {
    rich_.clear();
    if (messages_.empty()) {
        return;
    }
    // by_id matches each returned row to one of our messages in constant time, and low and high
    // bound one range query instead of a query per message: for ids 12, 40 and 15 the range is 12
    // to 40.
    std::unordered_map<qint64, const MessageRecord*> by_id;
    by_id.reserve(messages_.size());
    qint64 low = messages_.front().message_id;
    qint64 high = low;
    for (const MessageRecord& message : messages_) {
        by_id.emplace(message.message_id, &message);
        low = std::min(low, message.message_id);
        high = std::max(high, message.message_id);
    }
    // Rows of other chats in the conversation's range of ids are passed over.
    const auto ours = [&](qint64 id) -> const MessageRecord* {
        const auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
    };
    // Any SqliteError from either query empties rich_ entirely, so no message is left holding rich
    // content from only one of the two queries.
    try {
        const QStringList columns = message_columns(db);
        if (columns.contains(QStringLiteral("balloon_bundle_id")) &&
            columns.contains(QStringLiteral("payload_data"))) {
            auto rows = db.prepare(QStringLiteral(
                "SELECT ROWID, balloon_bundle_id, payload_data FROM message WHERE ROWID BETWEEN ? AND ? "
                "AND balloon_bundle_id IS NOT NULL AND balloon_bundle_id <> ''"));
            rows.bind(1, low);
            rows.bind(2, high);
            while (rows.step()) {
                const MessageRecord* message = ours(rows.int64(0));
                // Only rows whose associated_message_type is 0 get a card; other rows are skipped
                // here.
                if (message == nullptr || message->associated_message_type != 0) {
                    continue;
                }
                const QString bundle = rows.text(1);
                const QByteArray payload = rows.is_null(2) ? QByteArray() : rows.blob(2);
                // operator[] creates the entry on first use, so a message found by both queries
                // keeps one RichContent with its card and its transcription together.
                RichContent& rich = rich_[message->message_id];
                rich.card = decode_message_card(bundle, payload);
                // Marked unreadable only when decoding gave no card and the bundle needs a
                // payload; a bundle that needs none and yields no card stays unmarked.
                rich.payload_unreadable = !rich.card && card_needs_payload(bundle);
            }
        }
        if (columns.contains(QStringLiteral("is_audio_message")) &&
            columns.contains(QStringLiteral("attributedBody"))) {
            auto rows =
                db.prepare(QStringLiteral("SELECT ROWID, attributedBody FROM message WHERE ROWID BETWEEN ? "
                                          "AND ? AND is_audio_message = 1"));
            rows.bind(1, low);
            rows.bind(2, high);
            while (rows.step()) {
                const MessageRecord* message = ours(rows.int64(0));
                if (message == nullptr) {
                    continue;
                }
                RichContent& rich = rich_[message->message_id];
                // Every audio message is flagged, even with a NULL attributedBody, which leaves it
                // flagged with an empty transcription.
                rich.audio_message = true;
                if (!rows.is_null(1)) {
                    rich.transcription = decode_audio_transcription(rows.blob(1)).trimmed();
                }
            }
        }
    } catch (const SqliteError&) {
        // Messages are shown as they would be without rich content.
        rich_.clear();
    }
}

} // namespace qb
