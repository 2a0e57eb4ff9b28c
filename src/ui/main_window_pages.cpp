// The main window's pages and features: the construction steps that build them, each feature with its
// part of the window's services, and the window's own ways into them.
#include "direct_backup/backup_destination.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_actions.h"
#include "ui/backup_page.h"
#include "ui/backup_reduction.h"
#include "ui/backup_selection.h"
#include "ui/candidate_review.h"
#include "ui/conversation_loading.h"
#include "ui/device_check.h"
#include "ui/direct_backup_job.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/export_task.h"
#include "ui/header_bar.h"
#include "ui/main_window.h"
#include "ui/package_verification.h"
#include "ui/precheck_page.h"
#include "ui/update_checks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {

// The page is kept in precheck_page so that build_direct_backup can hand it to the device check.
// That means this step must run before build_direct_backup.
QWidget* MainWindow::build_precheck_page() {
    precheck_page = new PrecheckPage;
    return precheck_page;
}

// The Backup page's own widgets are copied into the window's fields, so the backup selection can
// drive them through the window. The panel's two guide buttons open the PDF guides.
QWidget* MainWindow::build_backup_page() {
    backup_page = new BackupPage;
    backup_page_count_label = backup_page->count_label;
    alternate_backup_btn = backup_page->alternate_btn;
    alternate_backup_panel = backup_page->alternate_panel;
    enter_password_btn = backup_page->enter_password_btn;
    encryption_label = backup_page->encryption_label;
    connect(alternate_backup_panel->apple_devices_guide_btn, &QPushButton::clicked, this,
            [this] { show_apple_devices_guide(); });
    connect(alternate_backup_panel->itunes_guide_btn, &QPushButton::clicked, this,
            [this] { show_itunes_guide(); });
    return backup_page;
}

// Both pages must already exist, because each feature takes references to them. device_check comes
// first because the backup job and the actions are given a reference to it.
void MainWindow::build_direct_backup() {
    device_check = new DeviceCheck(*this, services_.device, *precheck_page, *backup_page);
    backup_job = new DirectBackupJob(*this, services_.backup_run, *backup_page, *device_check);
    backup_actions = new BackupActions(*this, services_.backup_run, *backup_page, *device_check);
    // Reparenting under features_ puts the features' lifetime under that one object, not under the
    // window directly.
    for (QObject* feature : std::initializer_list<QObject*>{device_check, backup_job, backup_actions}) {
        feature->setParent(features_);
    }
}

// The options panel lives inside the page's options frame, but its impact card is moved into the
// summary row at the top.
QWidget* MainWindow::build_export_page() {
    export_page = new ExportPage;
    auto* options_panel = new ExportOptionsPanel(export_page->options_frame);
    export_page->summary_row->addWidget(options_panel->impact_card, 0, Qt::AlignTop);
    export_page->add_options_section(options_panel);
    export_page->options_panel = options_panel;
    backups = new BackupSelection(*this, services_.backups);
    loading = new ConversationLoading(*this, services_.export_, services_.probes);
    export_options = new ExportOptions(*this, services_.probes);
    export_task = new ExportTask(*this, services_.export_, services_.probes);
    candidate_review = new CandidateReview(*this);
    // The destination is read through a callback, so verification starts its folder chooser from
    // the field's text at click time, not at construction.
    package_verification = new PackageVerification(*this, export_page->verify_package_btn, [options_panel] {
        return options_panel->destination->text();
    });
    backup_reduction = new BackupReduction(*this, services_.backups);
    for (QObject* feature :
         std::initializer_list<QObject*>{backups, loading, export_options, export_task, candidate_review,
                                         package_verification, backup_reduction}) {
        feature->setParent(features_);
    }
    // The verify button and its help are moved into the panel's verify area only after the panel
    // has been added to the page.
    options_panel->verify_area->addWidget(export_page->verify_package_btn, 0, Qt::AlignLeft);
    options_panel->verify_area->addWidget(export_page->verify_package_help);
    // A change of attachment choices marks the export options as changed, so the user is told to
    // apply them before exporting.
    connect(candidate_review, &CandidateReview::attachment_choices_changed, export_options, [this] {
        export_options->mark_export_options_changed(
            QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));
    });
    return export_page;
}

// These forwarders dereference the feature pointers unchecked, so they may only be called once the
// construction steps have run.
void MainWindow::refresh_direct_connection() {
    device_check->refresh_direct_connection();
}
bool MainWindow::_direct_state_known() const {
    return device_check->direct_state.has_value();
}
void MainWindow::refresh_backups() {
    backups->refresh_backups();
}
void MainWindow::review_attachment_candidates() {
    candidate_review->review_attachment_candidates();
}
void MainWindow::check_ios_rules(bool then_load) {
    loading->check_ios_rules(then_load);
}
void MainWindow::_set_new_backup_banner_visible(bool visible) {
    export_page->success_banner->setVisible(visible);
}
// Delegates to the free function of the same name from backup_destination.h.
int MainWindow::_cleanup_quarantined_backup_destinations() {
    return cleanup_quarantined_backup_destinations();
}
bool MainWindow::_direct_backup_running() const {
    return backup_job->process_running();
}
QString MainWindow::_direct_state_udid() const {
    // With no device state known, the id is an empty string.
    return device_check->direct_state ? device_check->direct_state->udid : QString();
}
void MainWindow::_release_keep_awake() {
    services_.backup_run.keep_awake_off();
}

} // namespace qb
