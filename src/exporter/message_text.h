#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace qb {

// What a row says beyond its own content: the message it reacts to, the thread it answers, its edit and
// unsend history and its send effect. Read only when asked for, and kept only for rows that have any of
// it. Times are Apple timestamps as stored; 0 means never.
struct MessageLinks {
    std::optional<QString> associated_message_guid; // "p:N/GUID" or "bp:GUID": the part reacted to
    std::optional<QString> associated_message_emoji;
    std::optional<QString> thread_originator_guid; // the first message of the thread a reply answers
    std::optional<QString> thread_originator_part;
    std::optional<QString> expressive_send_style_id;
    std::optional<QByteArray> message_summary_info; // a property list with the edit and unsend history
    qint64 date_edited = 0;
    qint64 date_retracted = 0;
};

// One message of a conversation as read from the Messages database, in its column order. Values that
// the database does not have (a column missing in this iOS version, a NULL) are absent; the two event
// numbers are 0 then, and also when the stored value is not a whole number.
struct MessageRecord {
    qint64 message_id = 0;
    std::optional<qint64> date;                // Apple timestamp, unconverted
    qint64 is_from_me = 0;                     // non-zero for messages the phone's owner sent
    std::optional<QString> handle;             // the other party's phone number or e-mail address
    std::optional<QString> text;               // plain message text
    std::optional<QByteArray> attributed_body; // archived rich text
    std::optional<QString> subject;
    std::optional<QString> service;
    qint64 item_type = 0;                     // non-zero for non-text events
    qint64 associated_message_type = 0;       // non-zero for reactions and other message actions
    std::optional<QString> balloon_bundle_id; // set for rich-link previews and iMessage app content
    // Read with the relation columns only (and only when the database has any of them): the row's own
    // identifier, and what the row says about other rows.
    QString guid;
    std::shared_ptr<const MessageLinks> links;
};

// The four notes shown instead of an empty bubble.
inline const QString NOTE_REACTION =
    QStringLiteral("iMessage reaction or message-action metadata; no standalone text was stored.");
inline const QString NOTE_RICH_LINK = QStringLiteral(
    "Rich-link preview or iMessage app content; Apple stored preview metadata rather than standalone text.");
inline const QString NOTE_NON_TEXT_EVENT =
    QStringLiteral("Non-text iMessage event; no standalone readable text was stored.");
inline const QString NOTE_UNDECODED = QStringLiteral(
    "Apple stored this message in an encoded rich-text field that Quillbrook could not decode.");

// The text held in an archived rich-text value (a typedstream marked "streamtyped"), found without a
// full archive parser: the first plausible string behind an "NSString" class name, else the longest
// readable ASCII run. Empty when nothing readable is there. Never reads past the end of the data.
QString decode_attributed_body(QByteArrayView data);
inline QString decode_attributed_body(const QByteArray& data) {
    return decode_attributed_body(QByteArrayView(data));
}
QString decode_attributed_body(const std::optional<QByteArray>& value);

// The transcription Messages stored with an audio message (an attribute of its archived rich text), or
// empty when there is none. Never reads past the end of the data.
QString decode_audio_transcription(QByteArrayView data);

// Line breaks normalised to "\n", lines that only name a rich-link payload file dropped, white space
// trimmed at both ends.
QString clean_message_text(const QString& text);
QString clean_message_text(const std::optional<QString>& text);

// The text to show for a message and whether it had to be recovered from the rich-text value (true
// when the decoder found something there, even if cleaning then left nothing).
std::pair<QString, bool> resolved_message_text(const MessageRecord& message);

// The note for a message without readable text.
QString message_content_note(const MessageRecord& message, bool had_plugin_payload = false);

// Whether a value names the preview data of a rich link or iMessage app (".pluginPayloadAttachment").
bool _is_plugin_payload_name(const QString& value);
bool _is_plugin_payload_name(const std::optional<QString>& value);

} // namespace qb
