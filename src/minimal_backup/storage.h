#pragma once

#include <QString>

// What marks a minimal backup, and how much free space a new backup asks for.
namespace qb {

// Below this much free space a new backup asks first (50 GiB).
inline constexpr qint64 MIN_FREE_SPACE_BYTES = 50LL * 1024 * 1024 * 1024;

// The file at the top of a minimal backup that marks it as one.
inline const QString MINIMAL_MARKER = QStringLiteral("Quillbrook-Minimal.json");

// True when the folder directly holds a regular file named MINIMAL_MARKER.
bool is_minimal_backup(const QString& folder);

} // namespace qb
