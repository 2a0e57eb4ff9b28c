#pragma once

#include <QString>
#include <optional>

// Small storage figures shared by the backup list, the direct backup and the compaction.
namespace qb {

// Below this much free space a new backup asks first (50 GiB).
inline constexpr qint64 MIN_FREE_SPACE_BYTES = 50LL * 1024 * 1024 * 1024;

// The file at the top of a minimal backup that marks it as one.
inline const QString MINIMAL_MARKER = QStringLiteral("Quillbrook-Minimal.json");

// True when the folder directly holds a regular file named MINIMAL_MARKER.
bool is_minimal_backup(const QString& folder);

// Free bytes on the volume holding the path ("~" expanded); a path that does not exist yet is
// answered by its nearest existing parent. Throws Error when the volume cannot be queried.
qint64 free_space_bytes(const QString& path);

// A byte count as shown to users: "512 B", "1.5 KB", "5.0 MB", "15 MB", "50.0 GB". Absent or negative
// counts show as 0 B.
QString format_gb(std::optional<qint64> bytes);

} // namespace qb
