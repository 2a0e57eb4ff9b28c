#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

class QFile;

namespace qb {

// Replaces (or creates) a file in one step: the bytes go to a temporary file beside it, which is then
// renamed over the target. Throws Error with the system's reason when that fails; the old file stays.
void write_file_atomic(const QString& path, const QByteArray& data);

// Flushes an open file and asks the system to put it on disk, so that it is complete before it is moved
// over a live one. Returns false when the flush fails (the file's errorString() says why).
bool flush_to_disk(QFile& file);

// Moves a file over another in one step: the old one is replaced, never removed first. Throws Error
// with the system's reason when that fails.
void replace_file(const QString& from, const QString& to);

// Writes every byte, going on after a short write: a disk that fills up takes part of a write without
// reporting anything, and only the next write fails with the system's reason ("No space left on
// device"), which the device's errorString() then holds. Returns false when a write failed.
bool write_all(QIODevice& device, QByteArrayView bytes);

// Removes a folder with everything in it; errors are ignored. Returns whether it is gone afterwards.
bool remove_tree(const QString& path);

} // namespace qb
