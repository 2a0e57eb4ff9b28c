// Default hooks of the main window: what runs while a page or feature has not plugged in yet. Each
// does nothing (or reports "nothing there"), so the shell's start-up, page changes and close run as
// they will with every feature present.
#include "ui/main_window.h"

#include <QFrame>
#include <QLabel>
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

QWidget* MainWindow::build_backup_page() {
    return placeholder_page(_card(), QStringLiteral("Backup"),
                            QStringLiteral("Makes a new local backup of your iPhone."));
}

QWidget* MainWindow::build_export_page() {
    return placeholder_page(_card(), QStringLiteral("Export"),
                            QStringLiteral("Opens a backup on this PC and exports one conversation."));
}

void MainWindow::refresh_direct_connection() {}
bool MainWindow::_direct_state_known() const {
    return false;
}
void MainWindow::refresh_backups() {}
void MainWindow::_auto_check_app_updates() {}
void MainWindow::check_all_updates() {}
void MainWindow::show_getting_started(bool /*force*/) {}
void MainWindow::show_troubleshooting() {}
void MainWindow::check_ios_rules(bool /*then_load*/) {}
void MainWindow::_set_new_backup_banner_visible(bool /*visible*/) {}
void MainWindow::toggle_theme() {}
int MainWindow::_cleanup_quarantined_backup_destinations() {
    return 0;
}
bool MainWindow::_direct_backup_running() const {
    return false;
}
void MainWindow::cancel_direct_backup() {}
void MainWindow::_release_keep_awake() {}

} // namespace qb
