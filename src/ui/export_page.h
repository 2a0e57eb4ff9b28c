#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace qb {

class ExportOptionsPanel;

// The Export page's widgets, laid out top to bottom: the new-backup banner, the "Selected Backup" load
// card (backup context, password, disk usage, load actions), the rules status box, the backup chooser
// with its list, and the body with the conversation list at the left and the export options at the
// right. The page only builds and lays them out (and switches the password between masked and plain);
// the backup selection and the conversation loading drive them.
class ExportPage : public QFrame {
    Q_OBJECT
public:
    explicit ExportPage(QWidget* parent = nullptr);

    // Shown after a new backup completes.
    QFrame* success_banner = nullptr;

    // The load card.
    QFrame* load_card = nullptr;
    QLabel* backup_context_label = nullptr;
    QLabel* ready_to_load_label = nullptr;
    QWidget* no_backup_actions = nullptr; // shown while no backup is selected
    QPushButton* no_backup_find_btn = nullptr;
    QPushButton* no_backup_browse_btn = nullptr;
    QPushButton* go_precheck_btn = nullptr;
    QLabel* no_backup_note = nullptr;
    QLineEdit* password = nullptr;
    QCheckBox* show_password = nullptr;
    QLabel* selected_backup_size_label = nullptr;
    QWidget* load_activity = nullptr; // shown while a load runs or waits
    QLabel* load_activity_text = nullptr;
    QProgressBar* load_progress = nullptr;
    QPushButton* load_cancel_btn = nullptr;
    QPushButton* load_btn = nullptr;
    QPushButton* reduce_btn = nullptr;
    QPushButton* delete_btn = nullptr;

    // The rules status box.
    QLabel* rules_status_label = nullptr;
    QProgressBar* rules_progress = nullptr;

    // The backup chooser.
    QPushButton* existing_toggle_btn = nullptr;
    QWidget* existing_backup_panel = nullptr;
    QPushButton* find_backups_btn = nullptr;
    QPushButton* browse_btn = nullptr;
    QPushButton* open_folder_btn = nullptr;
    QWidget* scan_activity = nullptr;
    QLabel* scan_activity_text = nullptr;
    QLabel* export_backup_count_label = nullptr;
    QListWidget* backup_list = nullptr;
    QLabel* backup_detail = nullptr;

    // The body: conversations at the left.
    QLabel* conversation_count_label = nullptr;
    QLabel* compat_label = nullptr;
    QLineEdit* search = nullptr;
    QListWidget* conversation_list = nullptr;

    // The body: export options at the right. The options, filters and export controls are built by
    // their own units and added below the conversation summary with add_options_section.
    QFrame* options_frame = nullptr;
    QLabel* selected_conversation_label = nullptr;
    QLabel* backup_summary_label = nullptr;
    QPushButton* review_candidates_btn = nullptr;
    // Beside the selected conversation's summary (the export options put their impact card there).
    QHBoxLayout* summary_row = nullptr;
    // The export options, once added.
    ExportOptionsPanel* options_panel = nullptr;
    // Built here, placed by the export options under the attachment package check box they verify.
    QPushButton* verify_package_btn = nullptr;
    QLabel* verify_package_help = nullptr;

    // Adds a section at the bottom of the options frame (above its closing stretch).
    void add_options_section(QWidget* section);

private:
    QWidget* build_load_card();
    // Rows of the load card.
    void build_password_row(QVBoxLayout* layout);
    void build_load_activity(QVBoxLayout* layout);
    QWidget* build_rules_box();
    QWidget* build_chooser();
    QWidget* build_body();

    QVBoxLayout* options_layout_ = nullptr;
};

} // namespace qb
