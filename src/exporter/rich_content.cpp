// The rich content of a conversation model: cards from balloon payloads, transcriptions of audio
// messages.
#include "exporter/message_model.h"

#include <algorithm>
#include <optional>

namespace qb {

// The message query already said which rows are balloons and which audio messages, so their payloads and
// archived bodies are read row by row: a conversation holds few of them, and a scan of the message table
// for them would cost as much as reading the conversation itself.
void ConversationModel::load_rich_content(SqliteDb& db) {
    rich_.clear();
    rich_rows_.clear();
    const bool any_card = std::any_of(messages_.begin(), messages_.end(), [](const MessageRecord& m) {
        return m.associated_message_type == 0 && m.balloon_bundle_id && !m.balloon_bundle_id->isEmpty();
    });
    const bool any_audio = std::any_of(messages_.begin(), messages_.end(),
                                       [](const MessageRecord& m) { return m.audio_message; });
    if (!any_card && !any_audio) {
        return;
    }
    // A database without the payload or the body column (an older system) shows no cards, or no
    // transcriptions, and everything else as it is.
    const auto prepare = [&db](const char* sql) {
        std::optional<SqliteStatement> statement;
        try {
            statement.emplace(db.prepare(QString::fromLatin1(sql)));
        } catch (const SqliteError&) {
        }
        return statement;
    };
    std::optional<SqliteStatement> payload;
    std::optional<SqliteStatement> body;
    if (any_card) {
        payload = prepare("SELECT payload_data FROM message WHERE ROWID = ?");
    }
    if (any_audio) {
        body = prepare("SELECT attributedBody FROM message WHERE ROWID = ?");
    }
    try {
        for (const MessageRecord& message : messages_) {
            if (payload && message.associated_message_type == 0 && message.balloon_bundle_id &&
                !message.balloon_bundle_id->isEmpty()) {
                payload->bind(1, message.message_id);
                const QByteArray data =
                    payload->step() && !payload->is_null(0) ? payload->blob(0) : QByteArray();
                payload->reset();
                RichContent& rich = rich_[message.message_id];
                rich.card = decode_message_card(*message.balloon_bundle_id, data);
                rich.payload_unreadable = !rich.card && card_needs_payload(*message.balloon_bundle_id);
            }
            if (body && message.audio_message) {
                body->bind(1, message.message_id);
                RichContent& rich = rich_[message.message_id];
                rich.audio_message = true;
                if (body->step() && !body->is_null(0)) {
                    rich.transcription = decode_audio_transcription(body->blob(0)).trimmed();
                }
                body->reset();
            }
        }
    } catch (const SqliteError&) {
        // Messages are shown as they would be without rich content.
        rich_.clear();
    }
    if (!rich_.empty()) {
        rich_rows_.assign(messages_.size(), false);
        for (std::size_t i = 0; i < messages_.size(); ++i) {
            rich_rows_[i] = rich_.count(messages_[i].message_id) != 0;
        }
    }
}

} // namespace qb
