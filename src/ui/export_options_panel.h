#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;

namespace qb {

// The export options of the Export page, below the selected conversation's summary: the export
// activity group, the option controls with the advanced filters panel, the format, the apply and
// clear actions, the destination, "Export Conversation", and the result row with "Open Folder". The
// impact card is built here too but sits beside the conversation's summary, where the page puts it.
// The panel only builds and lays out the widgets; the export options and the export task drive them.
class ExportOptionsPanel : public QWidget {
    Q_OBJECT
public:
    explicit ExportOptionsPanel(QWidget* parent = nullptr);

    // Format texts in list order.
    static const QStringList FORMATS;
    // "Quillbrook Exports" in the Documents folder of the home folder, in the system's notation.
    static QString default_destination();

    // Beside the selected conversation's summary; hidden until options are applied.
    QFrame* impact_card = nullptr;
    QLabel* impact_title = nullptr;
    QLabel* impact_value = nullptr;
    QLabel* impact_remain = nullptr;

    // Shown while an export runs.
    QWidget* export_activity = nullptr;
    QLabel* export_activity_text = nullptr;
    QPushButton* export_cancel_btn = nullptr;
    QProgressBar* export_progress = nullptr;

    // The option controls.
    QFrame* options_surface = nullptr;
    QCheckBox* include_attachments = nullptr;
    QCheckBox* date_filter = nullptr;
    QWidget* date_from_row = nullptr;
    QDateEdit* date_from = nullptr;
    QWidget* date_to_row = nullptr;
    QDateEdit* date_to = nullptr;
    QCheckBox* attachment_package = nullptr;
    // Where "Verify Export Integrity" and its help text go, below the package check box.
    QVBoxLayout* verify_area = nullptr;
    QPushButton* advanced_toggle = nullptr;

    // The advanced filters: five pickers, each showing its section.
    QFrame* advanced_panel = nullptr;
    QCheckBox* date_picker = nullptr;
    QCheckBox* direction_picker = nullptr;
    QCheckBox* participant_picker = nullptr;
    QCheckBox* keyword_picker = nullptr;
    QCheckBox* attachment_picker = nullptr;
    QWidget* date_section = nullptr;
    QComboBox* activity_year = nullptr;
    QComboBox* activity_month = nullptr;
    QComboBox* activity_day = nullptr;
    QWidget* time_row = nullptr;
    QCheckBox* time_filter = nullptr;
    QTimeEdit* time_from = nullptr;
    QTimeEdit* time_to = nullptr;
    QWidget* direction_section = nullptr;
    QComboBox* direction = nullptr;
    QWidget* participant_section = nullptr;
    QComboBox* participant = nullptr;
    QWidget* keyword_section = nullptr;
    QLineEdit* keyword = nullptr;
    QComboBox* keyword_mode = nullptr;
    QSpinBox* context = nullptr;
    QWidget* attachment_section = nullptr;
    QComboBox* attachment_kind = nullptr;
    // Not a filter: whether HEIC and HEIF photos also show as pictures in the transcript and the PDF.
    QCheckBox* heic_pictures = nullptr;
    // Not a filter: reactions, replies and edits shown as the phone shows them.
    QCheckBox* message_relations = nullptr;
    // Not a filter either: also save the messages as a JSON Lines file.
    QCheckBox* jsonl = nullptr;

    QComboBox* format = nullptr;
    QPushButton* apply_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QLineEdit* destination = nullptr;
    QPushButton* export_btn = nullptr;

    // Shown after the first successful export.
    QWidget* result_row = nullptr;
    QPushButton* open_folder_btn = nullptr;

private:
    QWidget* build_activity();
    QWidget* build_surface();
    QFrame* build_advanced_panel(QWidget* parent);
    // The advanced panel's parts, top to bottom: the five pickers, then each picker's section.
    void build_filter_pickers(QVBoxLayout* layout);
    void build_date_section(QVBoxLayout* layout);
    void build_sender_sections(QVBoxLayout* layout);
    void build_keyword_section(QVBoxLayout* layout);
    void build_attachment_and_photo_sections(QVBoxLayout* layout);
    void build_message_and_file_sections(QVBoxLayout* layout);
    void build_impact_card();
};

} // namespace qb
