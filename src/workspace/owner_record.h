#pragma once

#include <QString>

// Folders that outlive a moment outside the workspace root (a backup job folder, the work folder of a
// backup reduction) carry a record of the process that is filling them, so that a later run can tell
// the leftovers of a killed or crashed run from the live work of another run, and never remove those.
namespace qb {

// The record's file name, directly in the folder.
inline const QString OWNER_RECORD_NAME = QStringLiteral(".quillbrook-owner");

// Writes "pid=", "host=" and "purpose=" lines for this process into the folder. Throws Error with the
// system's reason when that fails.
void write_owner_record(const QString& folder, const QString& purpose);

// Running: the recorded process runs (or cannot be ruled out). Gone: it was this computer's and no
// longer runs. Elsewhere: the record was written on another computer (a shared drive), whose processes
// cannot be seen from here. Unrecorded: no readable record.
enum class FolderOwner { Running, Gone, Elsewhere, Unrecorded };
FolderOwner folder_owner(const QString& folder);

} // namespace qb
