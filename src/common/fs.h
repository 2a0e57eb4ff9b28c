#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// Replaces (or creates) a file in one step: the bytes go to a temporary file beside it, which is then
// renamed over the target. Throws Error with the system's reason when that fails; the old file stays.
void write_file_atomic(const QString& path, const QByteArray& data);

// Removes a folder with everything in it; errors are ignored. Returns whether it is gone afterwards.
bool remove_tree(const QString& path);

} // namespace qb
