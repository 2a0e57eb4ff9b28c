#pragma once

#include "backup/discovery.h"
#include "ui/core/loaded_dataset.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace qb {

// What this run of the window works on: the backup the Export page has chosen, the conversation list
// loaded from a backup, and the existing backup password entered during this run with the phone it
// belongs to. Features read it and observe its signals instead of asking one another; the password is
// held in memory only, never written to a file, a setting or a log.
class BackupSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The backup the Export page works on (set by the backup selection and a finished device backup).
    const std::optional<BackupInfo>& backup() const { return backup_; }
    void set_backup(const std::optional<BackupInfo>& backup);

    // The loaded conversation list, or null. It owns its connection, workspace, backup identity and
    // password; jobs that read it hold it while they run.
    const std::shared_ptr<const LoadedDataset>& dataset() const { return dataset_; }
    void set_dataset(std::shared_ptr<const LoadedDataset> dataset);
    // The identity of the backup the loaded list came from; absent while none is loaded.
    std::optional<QString> loaded_backup_identity() const;

    // The existing backup password of this run and the device id it belongs to (empty when the backup
    // was chosen on the Export page without a phone).
    const QString& backup_password() const { return backup_password_; }
    const QString& password_udid() const { return password_udid_; }
    void remember_backup_password(const QString& password, const QString& udid);
    void forget_backup_password();

signals:
    // After every change of backup() and of dataset().
    void backup_changed();
    void dataset_changed();

private:
    std::optional<BackupInfo> backup_;
    std::shared_ptr<const LoadedDataset> dataset_;
    QString backup_password_;
    QString password_udid_;
};

} // namespace qb
