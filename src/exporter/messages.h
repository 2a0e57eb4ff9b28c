#pragma once

#include "common/sqlite.h"
#include "exporter/message_text.h"

#include <QStringList>
#include <vector>

namespace qb {

// Which messages get their archived body. An export shows only the text to show, and the body is needed
// for that only when the text column has none; leaving the others out halves what a large conversation
// occupies in memory, with the same text to show for every message.
enum class ArchivedBodies { Always, WhenTextIsUnusable };

// Whether the records carry their guid and what the row says about other rows (MessageRecord::links).
// Those columns exist only on newer systems; a database without any of them is read as Plain.
enum class MessageColumns { Plain, WithRelations };

// Every message of a chat, oldest first (by date, then row id; undated messages first). The text and
// archived-body columns are the first of the iOS version's rule that the database has; optional
// columns that the database lacks read as absent (or 0). SQL errors pass to the caller.
std::vector<MessageRecord> get_messages(SqliteDb& db, qint64 chat_id, const QString& ios_version = {},
                                        ArchivedBodies bodies = ArchivedBodies::Always,
                                        MessageColumns columns = MessageColumns::Plain);

// The same with the candidate column names given directly.
std::vector<MessageRecord> _get_messages_with_fields(SqliteDb& db, qint64 chat_id,
                                                     const QStringList& text_fields,
                                                     const QStringList& attributed_body_fields,
                                                     ArchivedBodies bodies = ArchivedBodies::Always,
                                                     MessageColumns columns = MessageColumns::Plain);

} // namespace qb
