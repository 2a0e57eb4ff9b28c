#pragma once

#include "direct_backup/tool_runner.h"

#include <QString>
#include <QVersionNumber>

// Trust between the iPhone and this computer, and the phone's local-backup encryption.
namespace qb {

// Returns once the phone trusts this computer: validates, and otherwise asks the phone to pair,
// asking again while the Trust dialog is still open or the phone is locked, for up to 45 seconds.
// Throws Error with the reason otherwise.
void ensure_pairing(const QString& udid, const StatusCallback& status = {});

// Removes this computer's pairing with the phone (and on Windows restarts Apple's service, whose name
// may be empty). Throws only when the tool does not finish in time.
void reset_pairing(const QString& udid, const QString& service_name, const StatusCallback& status = {});

// Switches the phone's encrypted local backups on with a new password, which reaches the tool only
// through its environment (BACKUP_PASSWORD_NEW). Throws Error with the tool's reason otherwise, and
// refuses tool versions that read no password from the environment.
void enable_backup_encryption(const QString& udid, const QString& password,
                              const StatusCallback& status = {});

// The first tool version that reads the new password from its environment.
inline const QVersionNumber PASSWORD_ENVIRONMENT_VERSION(1, 4, 0);

} // namespace qb
