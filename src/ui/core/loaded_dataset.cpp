/*
 * Builds and queries the unchanging loaded conversation list. load runs load_conversations in the
 * workspace and wraps its result, together with the backup, password and workspace, in one shared
 * const object; conversation looks a chat up by its id.
 */
#include "ui/core/loaded_dataset.h"

#include "ui/core/backup_identity.h"

#include <utility>

namespace qb {

LoadedDataset::LoadedDataset(BackupInfo backup, std::optional<QString> password, JobWorkspace workspace,
                             ConversationLoad data)
    : backup_(std::move(backup)), identity_(_backup_path_identity(backup_.path)),
      password_(std::move(password)), workspace_(std::move(workspace)), data_(std::move(data)) {}

std::shared_ptr<const LoadedDataset> LoadedDataset::load(const BackupInfo& backup,
                                                         const std::optional<QString>& password,
                                                         JobWorkspace workspace,
                                                         const StatusCallback& status) {
    ConversationLoad data = load_conversations(backup, password, workspace.path(), status);
    return std::make_shared<const LoadedDataset>(backup, password, std::move(workspace), std::move(data));
}

const Conversation* LoadedDataset::conversation(qint64 chat_id) const {
    // A linear scan in list order; the first conversation with that chat_id is returned.
    for (const Conversation& conversation : data_.conversations) {
        if (conversation.chat_id == chat_id) {
            return &conversation;
        }
    }
    return nullptr;
}

} // namespace qb
