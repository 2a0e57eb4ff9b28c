// The main window's pages and features: the construction steps that build them, and the hooks that
// reach them. A hook whose feature has not been built yet does nothing (or reports "nothing there"), so
// the shell's start-up, page changes and close run as they will with every feature present.
#include "ui/alternate_backup_panel.h"
#include "ui/backup_reduction.h"
#include "ui/backup_selection.h"
#include "ui/candidate_review.h"
#include "ui/conversation_loading.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/export_task.h"
#include "ui/header_bar.h"
#include "ui/main_window.h"
#include "ui/package_verification.h"
#include "ui/update_checks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
namespace {

QWidget* placeholder_page(QFrame* card, const QString& title, const QString& text) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(6);
    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    auto* body = new QLabel(text, card);
    body->setObjectName(QStringLiteral("muted"));
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addStretch(1);
    card->setMinimumHeight(240);
    return card;
}

} // namespace

QWidget* MainWindow::build_precheck_page() {
    return placeholder_page(_card(), QStringLiteral("Pre-Check"),
                            QStringLiteral("Checks that this PC can back up your iPhone."));
}

// Until the Backup page proper plugs in: its backup count and the way to find backups made with
// Apple's own software, which the backup selection drives.
QWidget* MainWindow::build_backup_page() {
    QFrame* card = _card();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);
    backup_page_count_label = new QLabel(QStringLiteral("Checking for local backups..."), card);
    backup_page_count_label->setObjectName(QStringLiteral("muted"));
    layout->addWidget(backup_page_count_label, 0, Qt::AlignRight);
    auto* intro = new QLabel(QStringLiteral("Makes a new local backup of your iPhone."), card);
    intro->setObjectName(QStringLiteral("muted"));
    layout->addWidget(intro);
    alternate_backup_btn = new QPushButton(QStringLiteral("Alternate Backup Method \u25b8"), card);
    alternate_backup_btn->setObjectName(QStringLiteral("secondary"));
    alternate_backup_btn->setCheckable(true);
    layout->addWidget(alternate_backup_btn, 0, Qt::AlignLeft);
    alternate_backup_panel = new AlternateBackupPanel(card);
    alternate_backup_panel->hide();
    connect(alternate_backup_panel->apple_devices_guide_btn, &QPushButton::clicked, this,
            [this] { show_apple_devices_guide(); });
    connect(alternate_backup_panel->itunes_guide_btn, &QPushButton::clicked, this,
            [this] { show_itunes_guide(); });
    layout->addWidget(alternate_backup_panel);
    layout->addStretch(1);
    card->setMinimumHeight(240);
    return card;
}

QWidget* MainWindow::build_export_page() {
    export_page = new ExportPage;
    auto* options_panel = new ExportOptionsPanel(export_page->options_frame);
    export_page->summary_row->addWidget(options_panel->impact_card, 0, Qt::AlignTop);
    export_page->add_options_section(options_panel);
    export_page->options_panel = options_panel;
    backups = new BackupSelection(*this);
    loading = new ConversationLoading(*this);
    export_options = new ExportOptions(*this);
    export_task = new ExportTask(*this);
    candidate_review = new CandidateReview(*this);
    package_verification = new PackageVerification(*this, export_page->verify_package_btn);
    backup_reduction = new BackupReduction(*this);
    options_panel->verify_area->addWidget(export_page->verify_package_btn, 0, Qt::AlignLeft);
    options_panel->verify_area->addWidget(export_page->verify_package_help);
    package_verification->destination_text = [options_panel] { return options_panel->destination->text(); };
    connect(candidate_review, &CandidateReview::attachment_choices_changed, export_options, [this] {
        export_options->mark_export_options_changed(
            QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));
    });
    return export_page;
}

void MainWindow::_disable_unbuilt_header_features() {
    // Every header feature is built.
}

void MainWindow::refresh_direct_connection() {}
bool MainWindow::_direct_state_known() const {
    return false;
}
void MainWindow::refresh_backups() {
    if (backups) {
        backups->refresh_backups();
    }
}
void MainWindow::review_attachment_candidates() {
    if (candidate_review) {
        candidate_review->review_attachment_candidates();
    }
}
    // Every header feature is built.
void MainWindow::_auto_check_app_updates() {
    if (update_checks) {
        update_checks->_auto_check_app_updates();
    }
}
void MainWindow::check_all_updates() {
    if (update_checks) {
        update_checks->check_all_updates();
    }
}
void MainWindow::check_ios_rules(bool then_load) {
    if (loading) {
        loading->check_ios_rules(then_load);
    }
}
void MainWindow::_set_new_backup_banner_visible(bool visible) {
    if (export_page) {
        export_page->success_banner->setVisible(visible);
    }
}
int MainWindow::_cleanup_quarantined_backup_destinations() {
    return 0;
}
bool MainWindow::_direct_backup_running() const {
    return false;
}
QString MainWindow::_direct_state_udid() const {
    return {};
}
void MainWindow::cancel_direct_backup() {}
void MainWindow::_release_keep_awake() {}

} // namespace qb
