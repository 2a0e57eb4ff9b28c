/*
 * Recognises a minimal backup folder by its marker file.
 */
#include "minimal_backup/storage.h"

#include <QDir>
#include <QFileInfo>

namespace qb {

bool is_minimal_backup(const QString& folder) {
    return QFileInfo(QDir(folder).filePath(MINIMAL_MARKER)).isFile();
}

} // namespace qb
