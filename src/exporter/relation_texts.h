#pragma once

// The words the transcript and the table use for reactions, quotations and message text shown with
// relations: shared so that both outputs say the same.

#include "exporter/message_model.h"

#include <QString>

namespace qb {

// A quotation of the start of a text: its first 100 characters (cut at a whole character, with "…" when
// cut), line breaks as spaces, in typographic quotation marks.
QString quotation(const QString& text);

// The text of a message as shown with relations: the text to show without the object-replacement
// characters that stand for its attachments, trimmed.
QString shown_text(const MessageRecord& message);

// What a reaction's message said: its text, else "[Attachment: names]" for a message of attachments
// only, else empty. For a reaction whose message is not in the conversation, the text the reaction row
// carries for devices that cannot show reactions ("Loved “…”") without its verb, else empty.
QString reacted_text(const ConversationModel& model, const ReactionRow& reaction, const MessageRecord& row);

// "[Attachment: a.jpg, b.mov]" for the usable attachments of a message ("[Attachment]" when none are
// known).
QString attachment_names(const MessageView& view);

// The verb of a reaction line: "loved", "laughed at", "reacted 🔥 to", "reacted with a sticker to",
// "removed a heart from", "removed 🔥 from", "removed a sticker from".
QString reaction_verb(const ReactionRow& reaction);

// The table's cell for a reaction row, given reacted_text: "[Loved “…”]", "[🔥 “…”]", "[Sticker]",
// "[Removed a heart from “…”]"; without a text, "a message", or "a message that is not in this backup"
// when the message is not there.
QString reaction_cell(const ReactionRow& reaction, const QString& reacted);

// "You" for the owner, else the sender text of the handle.
inline const QString OWNER_NAME = QStringLiteral("You");

} // namespace qb
