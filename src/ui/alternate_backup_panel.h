#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace qb {

// The Backup page's panel for backups made with Apple's own software: a note, the buttons that open
// those apps and their guides, and the find / browse / continue row with its status line. The panel
// only lays the widgets out; the backup selection drives the find / browse / continue row.
class AlternateBackupPanel : public QFrame {
    Q_OBJECT
public:
    explicit AlternateBackupPanel(QWidget* parent = nullptr);

    QPushButton* open_apple_devices_btn = nullptr;
    QPushButton* open_itunes_btn = nullptr;
    QPushButton* apple_devices_guide_btn = nullptr;
    QPushButton* itunes_guide_btn = nullptr;
    QPushButton* find_btn = nullptr;
    QPushButton* browse_btn = nullptr;
    QPushButton* alt_continue_export_btn = nullptr;
    QLabel* alt_backup_status_label = nullptr;
};

} // namespace qb
