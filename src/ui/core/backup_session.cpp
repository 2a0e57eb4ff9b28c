/*
 * Holds the window's shared state. The setters store the chosen backup or the loaded dataset and
 * then emit its signal. The password and its device id are stored and cleared together.
 */
#include "ui/core/backup_session.h"

#include <utility>

namespace qb {

void BackupSession::set_backup(const std::optional<BackupInfo>& backup) {
    backup_ = backup;
    emit backup_changed();
}

void BackupSession::set_dataset(std::shared_ptr<const LoadedDataset> dataset) {
    // Passing the pointer already held, including null again, counts as no change and emits
    // nothing; set_backup emits on every call.
    if (dataset == dataset_) {
        return;
    }
    dataset_ = std::move(dataset);
    emit dataset_changed();
}

std::optional<QString> BackupSession::loaded_backup_identity() const {
    return dataset_ ? std::optional<QString>(dataset_->identity()) : std::nullopt;
}

void BackupSession::remember_backup_password(const QString& password, const QString& udid) {
    backup_password_ = password;
    password_udid_ = udid;
}

void BackupSession::forget_backup_password() {
    backup_password_.clear();
    password_udid_.clear();
}

} // namespace qb
