#pragma once

#include "backup/discovery.h"

#include <QMetaType>
#include <QString>
#include <optional>
#include <vector>

// How two backup records are told apart, and how much a backup folder holds. Pure functions, callable
// from any thread.
namespace qb {

// What makes two records the same backup: the folder ("~" expanded) made absolute and canonical with
// links resolved, or the expanded path when that fails; compared as the platform compares paths, so
// case-folded where the file system ignores case.
QString _backup_path_identity(const QString& path);
std::optional<QString> _backup_identity(const std::optional<BackupInfo>& info);
// Whether two path texts name the same path as written, compared as the platform compares paths.
bool _same_path_text(const QString& a, const QString& b);

// Bytes of every regular file below the folder; links are not followed and unreadable parts are
// skipped. Throws Error when the folder is not there. Checks for cancellation as it goes.
qint64 _backup_folder_bytes(const QString& folder);

} // namespace qb

Q_DECLARE_METATYPE(qb::BackupInfo)
Q_DECLARE_METATYPE(std::vector<qb::BackupInfo>)
