#pragma once

// The message table of an export: one row per kept message, for spreadsheets.

#include "exporter/filters.h"
#include "exporter/message_model.h"

#include <QString>
#include <vector>

namespace qb {

class ContactLookup;
class ConversationModel;

// Writes the CSV (UTF-8 with byte-order mark, CR LF rows; columns DateTime, Direction, Contact,
// Message), replacing an existing file in one step, and returns how many cells were written as text for
// spreadsheets (_spreadsheet_text). Throws qb::Error when it cannot be written. With the conversation's
// model, a message's card and an audio message's transcription follow its text in square brackets; when
// its relations are resolved (and the messages refer to it), the Message cells also describe reactions,
// edits, unsent messages and attachment-only messages in words.
qsizetype export_csv(const QString& output_path, const std::vector<FilteredMessage>& messages,
                     const ContactLookup* contact_lookup = nullptr, const ConversationModel* model = nullptr);

// A message's Message field: its text, with its card and transcription (when the model has them) in
// square brackets; the content note in square brackets when there is nothing else. With relations, as
// _related_message_cell.
QString _csv_message_field(const MessageRecord& message, const ConversationModel* model);

// The Message cell of a message shown with relations.
QString _related_message_cell(const ConversationModel& model, const MessageView& view);

// The line the export's notes carry when export_csv guarded that many cells.
QString _spreadsheet_note(qsizetype guarded_cells);
// A cell as a spreadsheet must show it: text that begins with "=", "+", "-", "@", a tab or a carriage
// return is a formula to a spreadsheet (one that may open links or run programs when the examiner opens
// the file), so it is written with an apostrophe in front, which spreadsheets take as "this is text".
// Other text is returned unchanged. The CSV is the spreadsheet format: the HTML transcript and the
// package keep the exact text.
QString _spreadsheet_text(const QString& text);

// "{name} ({handle})" when the lookup knows a different name for the handle, else the handle.
QString _sender_text(const QString& handle, const ContactLookup* contact_lookup);

} // namespace qb
