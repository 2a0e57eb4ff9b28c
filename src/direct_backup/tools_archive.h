#pragma once

#include <QString>

// The downloaded device-tools archive, unpacked only after every entry has been checked.
namespace qb {

struct ArchiveLimits {
    qint64 max_entries = 20000;
    qint64 max_total_bytes = 1024LL * 1024 * 1024; // unpacked
};

// Extracts the ZIP archive into `folder` (created). Before anything is written, every entry name is
// resolved against the folder: an absolute name, a drive or stream name, or ".." parts that climb
// out of it fail with "Unsafe path found in backup-tools archive."; "\" counts as a separator, as it
// would on Windows. Links are written as plain files, never as links. Throws Error for an unreadable,
// encrypted or oversized archive.
void extract_tools_archive(const QString& archive, const QString& folder, const ArchiveLimits& limits = {});

// The entry name as a path inside the extraction folder ("bin/x.dll"), or empty when it would land
// outside it. A name that resolves to the folder itself gives ".".
QString _archive_entry_path(const QString& name);

} // namespace qb
