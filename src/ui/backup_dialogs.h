#pragma once

#include "backup/discovery.h"

#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;
class QPushButton;

namespace qb {

// "Delete Selected Backup": names the backup, warns that the deletion is permanent, and accepts only
// once the user has typed DELETE.
class DeleteBackupDialog : public QDialog {
    Q_OBJECT
public:
    DeleteBackupDialog(const BackupInfo& info, const QString& size_text, QWidget* parent = nullptr);

    // Whether the typed text confirms: DELETE in capitals, surrounding white space ignored.
    static bool confirms(const QString& text);

    QLineEdit* confirm_edit = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* delete_btn = nullptr;
};

// Asks for the existing local-backup password of the connected iPhone (masked). Absent when the user
// cancels or enters nothing.
std::optional<QString> ask_existing_backup_password(QWidget* parent);

// Explains how to reset a forgotten local-backup password.
void show_forgot_backup_password(QWidget* parent);

} // namespace qb
