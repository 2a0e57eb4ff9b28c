#pragma once

#include <QString>

// Messages databases of iOS 5 and older keep their conversations in "msg_group" and "group_member", the
// other party of a message in "message"."address" (or "madrid_handle" for an iMessage), the parts of a
// picture message in "msg_pieces" and iMessage attachments in "madrid_attachment". Their dates are Unix
// seconds for SMS rows and seconds since 2001 for iMessage rows ("is_madrid" = 1): the layout says
// which, never the size of the number.
//
// Such a database is rewritten once, when it is copied out of the backup, into a database of today's
// layout (chat, handle, message and their joins, attachment) whose dates are all seconds since 2001;
// everything that reads messages then reads it like any other.
namespace qb {

// Whether the database at path has the older layout: a "message" table with an "address" column and no
// "chat" table. False for anything SQLite cannot read (the usual checks report that).
bool is_legacy_sms_database(const QString& path);

// Writes a database of today's layout at output_path (created; it must not exist) from the older one at
// legacy_path, its "-wal" companion replayed. legacy_path must be a private working copy: SQLite may fold
// its log into it. Chats keep the row ids of their message groups and messages keep theirs. Throws
// qb::Error with one sentence.
void convert_legacy_sms_database(const QString& legacy_path, const QString& output_path);

// When the database at path (a working copy, with its companions beside it) has the older layout: moves
// it and its "-wal" and "-shm" companions into the folder "older-layout" beside it and writes today's
// layout at path in their place. Returns whether it did. Throws qb::Error with one sentence.
bool rewrite_legacy_sms_database(const QString& path);

} // namespace qb
