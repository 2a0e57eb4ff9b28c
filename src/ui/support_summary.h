#pragma once

#include "backup/discovery.h"
#include "direct_backup/device_state.h"

#include <QString>
#include <optional>

namespace qb {

// The technical summary "Copy Support Info" puts on the clipboard, one "Label: value" line each. It
// names states, versions and models only: never a password, a key, message text or the backup's path.
// `device` is the newest device check's snapshot, absent before one has finished, and `device_name` the
// name the window shows for its phone (its own name with its model); `rules_version` is absent when no
// rules are active; `windows` picks how the operating-system line is labelled.
QString support_summary(const std::optional<DirectBackupState>& device, const QString& device_name,
                        const std::optional<BackupInfo>& backup, std::optional<int> rules_version,
                        bool windows);

} // namespace qb
