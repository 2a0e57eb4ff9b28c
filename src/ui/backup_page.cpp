/*
 * Lays out the Backup page as one card, built top to bottom by the build helpers in the
 * constructor's order: device status and warning, encryption panel, action buttons, save location
 * section, start callout, progress and status, continue bar, and finally the hidden
 * alternate-method panel. Many parts start hidden. The page creates the widgets and stores them in
 * public fields, and offers setters for the warning, phase, storage line and busy progress. Other
 * classes show, hide and connect the widgets. build_progress must create the bar before calling
 * set_progress_busy, which uses it.
 */
#include "ui/backup_page.h"

#include "common/text.h"
#include "minimal_backup/storage.h"
#include "ui/alternate_backup_panel.h"
#include "ui/widgets.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
namespace {

// The font is taken by value, so the label's font changes only when the result is passed to
// setFont.
QFont sized(QFont font, int points, bool bold) {
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

} // namespace

const QString BackupPage::TIME_NOTE =
    QStringLiteral("Backup time varies with iPhone data, file count, USB speed, and PC performance.");

BackupPage::BackupPage(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    // The order of these calls is the vertical order of the sections on the page.
    build_device_rows(layout);
    build_encryption_panel(layout);
    build_actions(layout);
    build_save_location(layout);
    build_start_callout(layout);
    build_progress(layout);
    build_continue_bar(layout);
    alternate_panel = new AlternateBackupPanel(this);
    // The alternate panel is added to the layout but starts hidden.
    alternate_panel->hide();
    layout->addWidget(alternate_panel);
    // The stretch keeps all sections packed at the top when the card is taller than its content.
    layout->addStretch(1);
}

void BackupPage::build_device_rows(QVBoxLayout* layout) {
    count_label =
        widgets::label(QStringLiteral("Checking for local backups..."), QStringLiteral("muted"), this);
    layout->addWidget(count_label, 0, Qt::AlignRight);
    intro = widgets::label(
        QStringLiteral("Backup time varies. The time required depends on your iPhone, amount of data, file "
                       "count, USB connection speed, and PC performance."),
        QStringLiteral("muted"), this, true);
    // The intro is raised to 11 pt bold so it stands out from the other muted text.
    intro->setFont(sized(intro->font(), 11, true));
    layout->addWidget(intro);
    device_label = widgets::plain_label(QString(), QStringLiteral("muted"), this);
    device_label->hide();
    layout->addWidget(device_label);

    warning_panel = new QFrame(this);
    warning_panel->setObjectName(QStringLiteral("encryptionCallout"));
    auto* warning_layout = new QVBoxLayout(warning_panel);
    warning_layout->setContentsMargins(12, 10, 12, 10);
    warning_heading = widgets::label(QString(), QString(), warning_panel, true);
    // Keeps the label's current point size and only turns on bold.
    warning_heading->setFont(sized(warning_heading->font(), warning_heading->font().pointSize(), true));
    warning_text = widgets::label(QString(), QString(), warning_panel, true);
    go_precheck_btn = widgets::button(QStringLiteral("Go to Pre-Check"), warning_panel);
    warning_layout->addWidget(warning_heading);
    warning_layout->addWidget(warning_text);
    warning_layout->addWidget(go_precheck_btn, 0, Qt::AlignLeft);
    // Default wording is set now, so the panel has text even if it is shown before any later
    // set_warning call.
    set_warning(
        QStringLiteral("\u26a0 iPhone Not Detected"),
        QStringLiteral("Connect and unlock your iPhone, then complete Pre-Check before starting a backup."));
    warning_panel->hide();
    layout->addWidget(warning_panel);
}

void BackupPage::build_encryption_panel(QVBoxLayout* layout) {
    auto* encryption_title =
        widgets::label(QStringLiteral("Encryption Backup Password"), QStringLiteral("sectionTitle"), this);
    encryption_title->setFont(sized(encryption_title->font(), encryption_title->font().pointSize(), true));
    layout->addWidget(encryption_title);
    auto* encryption_panel = new QFrame(this);
    encryption_panel->setObjectName(QStringLiteral("encryptionPanel"));
    auto* encryption_layout = new QVBoxLayout(encryption_panel);
    encryption_layout->setContentsMargins(12, 10, 12, 10);
    encryption_layout->addWidget(widgets::label(
        QStringLiteral("If encrypted local backups are already enabled on this iPhone, enter the existing "
                       "password before starting. Quillbrook keeps it only in memory for this session."),
        QStringLiteral("muted"), encryption_panel, true));
    encryption_label =
        widgets::label(QStringLiteral("Encryption status will be checked after your iPhone is connected."),
                       QString(), encryption_panel, true);
    encryption_layout->addWidget(encryption_label);
    auto* encryption_buttons = new QHBoxLayout;
    enter_password_btn = widgets::button(QStringLiteral("Enter Existing Password"), encryption_panel);
    forgot_password_btn = widgets::button(QStringLiteral("Forgot Password?"), encryption_panel);
    enable_encryption_btn = widgets::button(QStringLiteral("Enable Encryption..."), encryption_panel);
    // All three password buttons start hidden in one row.
    for (QPushButton* button : {enter_password_btn, forgot_password_btn, enable_encryption_btn}) {
        button->hide();
        encryption_buttons->addWidget(button);
    }
    encryption_buttons->addStretch(1);
    encryption_layout->addLayout(encryption_buttons);
    layout->addWidget(encryption_panel);
}

void BackupPage::build_actions(QVBoxLayout* layout) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    start_btn = widgets::button(QStringLiteral("Start iPhone Backup"), this, false);
    start_btn->setMinimumWidth(220);
    cancel_btn = widgets::button(QStringLiteral("Cancel Backup"), this);
    cancel_btn->hide();
    diagnostics_btn = widgets::button(QStringLiteral("Open Diagnostics"), this);
    save_location_toggle = widgets::button(QStringLiteral("Backup Save Location \u25b8"), this);
    // Being checkable makes the button emit toggled with its open state, which
    // BackupActions::_toggle_backup_options receives.
    save_location_toggle->setCheckable(true);
    alternate_btn = widgets::button(QStringLiteral("Alternate Backup Method \u25b8"), this);
    alternate_btn->setCheckable(true);
    for (QPushButton* button :
         {start_btn, cancel_btn, diagnostics_btn, save_location_toggle, alternate_btn}) {
        actions->addWidget(button);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
}

void BackupPage::build_save_location(QVBoxLayout* layout) {
    save_location_heading =
        widgets::label(QStringLiteral("Backup Save Location"), QStringLiteral("sectionTitle"), this);
    // The heading starts hidden together with the panel below, and _toggle_backup_options shows or
    // hides both together.
    save_location_heading->hide();
    layout->addWidget(save_location_heading);
    save_location_panel = new QFrame(this);
    auto* location_layout = new QVBoxLayout(save_location_panel);
    location_layout->setContentsMargins(0, 0, 0, 0);
    location_layout->addWidget(widgets::label(
        QStringLiteral("Quillbrook creates a complete local iPhone backup. After it finishes, you can "
                       "optionally use Reduce Backup Size from the Export tab."),
        QStringLiteral("muted"), save_location_panel, true));
    // Stays empty until set_storage fills it.
    storage_label = widgets::plain_label(QString(), QStringLiteral("muted"), save_location_panel);
    location_layout->addWidget(storage_label);
    auto* location_buttons = new QHBoxLayout;
    change_location_btn = widgets::button(QStringLiteral("Change Save Location"), save_location_panel);
    open_location_btn = widgets::button(QStringLiteral("Open Folder"), save_location_panel);
    location_buttons->addWidget(change_location_btn);
    location_buttons->addWidget(open_location_btn);
    location_buttons->addStretch(1);
    location_layout->addLayout(location_buttons);
    save_location_panel->hide();
    layout->addWidget(save_location_panel);
}

void BackupPage::build_start_callout(QVBoxLayout* layout) {
    start_callout = new QFrame(this);
    start_callout->setObjectName(QStringLiteral("backupStartCallout"));
    auto* callout_layout = new QVBoxLayout(start_callout);
    callout_layout->setContentsMargins(12, 10, 12, 10);
    auto* callout_title = widgets::label(QStringLiteral("Before You Start: Keep Your iPhone Unlocked"),
                                         QString(), start_callout, true);
    callout_title->setFont(sized(callout_title->font(), 11, true));
    callout_layout->addWidget(callout_title);
    callout_layout->addWidget(widgets::label(
        QStringLiteral("When you click Start iPhone Backup, Quillbrook verifies the connection again. Keep "
                       "your iPhone connected and unlocked. If your iPhone asks for your passcode or "
                       "permission, approve it to allow the backup to start."),
        QString(), start_callout, true));
    start_callout->hide();
    layout->addWidget(start_callout);
}

void BackupPage::build_progress(QVBoxLayout* layout) {
    progress = new QProgressBar(this);
    // The busy mode is set before the bar is hidden, so it is already in place whenever the bar is
    // shown.
    set_progress_busy();
    progress->hide();
    layout->addWidget(progress);
    phase_label = widgets::label(QStringLiteral("Phase: Waiting for iPhone"), QStringLiteral("backupPhase"),
                                 this, true);
    layout->addWidget(phase_label);

    auto* status_row = new QHBoxLayout;
    status_label = widgets::label(QStringLiteral("Complete Pre-Check, then start a backup."),
                                  QStringLiteral("muted"), this, true);
    QFont status_font = status_label->font();
    status_font.setPointSize(12);
    // The status line is set to 12 pt DemiBold so it reads above the muted text around it.
    status_font.setWeight(QFont::DemiBold);
    status_label->setFont(status_font);
    // The status text and the time column each get stretch 1, so they share the row's width
    // equally.
    status_row->addWidget(status_label, 1);
    auto* times = new QVBoxLayout;
    elapsed_label = widgets::label(QStringLiteral("Elapsed: 00:00:00"), QString(), this);
    elapsed_label->setAlignment(Qt::AlignRight);
    time_note = widgets::label(TIME_NOTE, QStringLiteral("muted"), this, true);
    time_note->setAlignment(Qt::AlignRight);
    times->addWidget(elapsed_label);
    times->addWidget(time_note);
    status_row->addLayout(times, 1);
    layout->addLayout(status_row);
}

void BackupPage::build_continue_bar(QVBoxLayout* layout) {
    continue_bar = new QFrame(this);
    continue_bar->setObjectName(QStringLiteral("continueExportBar"));
    auto* continue_layout = new QHBoxLayout(continue_bar);
    continue_layout->setContentsMargins(12, 8, 12, 8);
    continue_label =
        widgets::label(QStringLiteral("Backup Ready \u2713"), QStringLiteral("stateGood"), continue_bar);
    continue_label->setFont(sized(continue_label->font(), continue_label->font().pointSize(), true));
    continue_btn = widgets::button(QStringLiteral("Continue to Export"), continue_bar, false);
    continue_btn->setMinimumWidth(190);
    continue_layout->addWidget(continue_label);
    continue_layout->addStretch(1);
    continue_layout->addWidget(continue_btn);
    continue_bar->hide();
    layout->addWidget(continue_bar);
}

void BackupPage::set_warning(const QString& heading, const QString& text) {
    warning_heading->setText(heading);
    warning_text->setText(text);
}

void BackupPage::set_phase(const QString& phase, const QString& detail) {
    // The detail text replaces the status line only when it is non-empty. For example, set_phase
    // with phase "Waiting" and an empty detail changes only the phase label.
    phase_label->setText(QStringLiteral("Phase: ") + phase);
    if (!detail.isEmpty()) {
        status_label->setText(detail);
    }
}

void BackupPage::set_storage(const QString& root, std::optional<qint64> free) {
    // When free is empty, the line reads Free space: Unavailable. Otherwise format_gb formats the
    // byte count.
    storage_label->setText(
        QStringLiteral("Backup save location: %1  \u2022  Free space: %2")
            .arg(QDir::toNativeSeparators(root), free ? format_gb(*free) : QStringLiteral("Unavailable")));
}

void BackupPage::set_progress_busy() {
    // A range of 0 to 0 makes QProgressBar show a busy indicator. The text is hidden because there
    // is no percentage to show.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
}

} // namespace qb
