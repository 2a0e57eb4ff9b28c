#pragma once

#include "backup/discovery.h"
#include "exporter/load_conversations.h"
#include "workspace/workspace.h"

#include <QString>
#include <memory>
#include <optional>

namespace qb {

// A loaded conversation list as one object that owns everything it was built from: the backup it came
// from and that backup's identity, the password the backup was opened with, the job workspace that
// holds the extracted Messages database, the load's own connection to it, the contact lookup and the
// compatibility profile. It never changes once made and is shared: the window holds the current one,
// and a job that reads it (an export, a conversation read) holds it for as long as it runs. When the
// last holder lets go, the connection closes and then the workspace is removed.
class LoadedDataset {
public:
    LoadedDataset(BackupInfo backup, std::optional<QString> password, JobWorkspace workspace,
                  ConversationLoad data);
    LoadedDataset(const LoadedDataset&) = delete;
    LoadedDataset& operator=(const LoadedDataset&) = delete;

    // Opens the backup and builds its conversation list in the workspace (load_conversations), on the
    // calling thread; the workspace goes whatever the outcome, with the data set or with the failure.
    static std::shared_ptr<const LoadedDataset> load(const BackupInfo& backup,
                                                     const std::optional<QString>& password,
                                                     JobWorkspace workspace, const StatusCallback& status);

    const BackupInfo& backup() const { return backup_; }
    // The backup's identity (_backup_path_identity) when the list was loaded.
    const QString& identity() const { return identity_; }
    // Absent for an unencrypted backup.
    const std::optional<QString>& password() const { return password_; }
    const QString& workspace() const { return workspace_.path(); }
    const QString& sms_db_path() const { return data_.sms_db_path; }
    // The conversations, their index, contacts, validation and profile.
    const ConversationLoad& data() const { return data_; }
    // The conversation with that chat id, or null.
    const Conversation* conversation(qint64 chat_id) const;

private:
    BackupInfo backup_;
    QString identity_;
    std::optional<QString> password_;
    // Declared before the data: members go in reverse order, so the connection inside the workspace is
    // closed before the folder is removed.
    JobWorkspace workspace_;
    ConversationLoad data_;
};

} // namespace qb
