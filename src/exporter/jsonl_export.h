#pragma once

// conversation.jsonl: the transcript's messages as JSON Lines, written as a stream in the transcript's
// order from the conversation model and what the transcript's attachment pass found.

#include "exporter/attachment_outcome.h"
#include "exporter/filters.h"
#include "exporter/jsonl_records.h"
#include "exporter/message_model.h"

#include <QString>
#include <vector>

namespace qb {

class ContactLookup;

// Writes the file, replacing an existing one in one step: the header line from info (its message count
// set from messages), then one line per kept message. outcomes may be null when attachments were not
// looked up. Throws qb::Error when it cannot be written.
void export_jsonl(const QString& output_path, JsonlExportInfo info, const ConversationModel& model,
                  const std::vector<FilteredMessage>& messages, const AttachmentOutcomes* outcomes,
                  const ContactLookup* contact_lookup);

// The line record of one message; contact_name is the address book's name for its handle, or empty.
JsonlMessage jsonl_message(const MessageView& view, const FilteredMessage& item,
                           const AttachmentOutcomes* outcomes, const QString& contact_name);

} // namespace qb
