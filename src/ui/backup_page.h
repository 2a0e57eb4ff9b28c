#pragma once

#include <QFrame>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace qb {

class AlternateBackupPanel;

// The "2. Backup" page: the phone and its encryption state, the start and cancel buttons, the save
// location, the progress of a running backup and the way on to the Export page. The page only builds
// and lays out its widgets; the device check and the backup job drive them.
class BackupPage : public QFrame {
    Q_OBJECT
public:
    explicit BackupPage(QWidget* parent = nullptr);

    // The time note's standing text.
    static const QString TIME_NOTE;

    QLabel* count_label = nullptr;
    QLabel* intro = nullptr;
    QLabel* device_label = nullptr;

    // The warning shown while no single iPhone is attached.
    QFrame* warning_panel = nullptr;
    QLabel* warning_heading = nullptr;
    QLabel* warning_text = nullptr;
    QPushButton* go_precheck_btn = nullptr;

    QLabel* encryption_label = nullptr;
    QPushButton* enter_password_btn = nullptr;
    QPushButton* forgot_password_btn = nullptr;
    QPushButton* enable_encryption_btn = nullptr;

    QPushButton* start_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* diagnostics_btn = nullptr;
    QPushButton* save_location_toggle = nullptr;
    QPushButton* alternate_btn = nullptr;

    QLabel* save_location_heading = nullptr;
    QFrame* save_location_panel = nullptr;
    QLabel* storage_label = nullptr;
    QPushButton* change_location_btn = nullptr;
    QPushButton* open_location_btn = nullptr;

    QFrame* start_callout = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* phase_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* elapsed_label = nullptr;
    QLabel* time_note = nullptr;

    QFrame* continue_bar = nullptr;
    QLabel* continue_label = nullptr;
    QPushButton* continue_btn = nullptr;

    AlternateBackupPanel* alternate_panel = nullptr;

    // Puts the warning panel's heading and text.
    void set_warning(const QString& heading, const QString& text);
    // "Phase: " and the phase; a detail, when given, becomes the status text.
    void set_phase(const QString& phase, const QString& detail = QString());
    // The storage line: the save root and its free space ("Unavailable" when unknown).
    void set_storage(const QString& root, std::optional<qint64> free);
    // The progress bar in busy mode: no range and no text.
    void set_progress_busy();

private:
    // The page's sections, top to bottom.
    void build_device_rows(QVBoxLayout* layout);
    void build_encryption_panel(QVBoxLayout* layout);
    void build_actions(QVBoxLayout* layout);
    void build_save_location(QVBoxLayout* layout);
    void build_start_callout(QVBoxLayout* layout);
    void build_progress(QVBoxLayout* layout);
    void build_continue_bar(QVBoxLayout* layout);
};

} // namespace qb
