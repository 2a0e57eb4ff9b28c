// The window's built-in help: the welcome dialog, the guide book with its support summary, the
// diagnostics opener and the PDF guides.
#include "compat/rules_manifest.h"
#include "platform/platform.h"
#include "ui/backup_actions.h"
#include "ui/core/device_names.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/getting_started.h"
#include "ui/guide_book.h"
#include "ui/main_window.h"
#include "ui/pdf_guides.h"
#include "ui/workflow_tab_bar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>

namespace qb {

// Unless forced, a stored true under "first_launch_guide_hidden" skips the dialog entirely.
// Otherwise the dialog runs modally with the settings store, and the user's choice decides where
// the window goes once it has closed.
void MainWindow::show_getting_started(bool force) {
    if (!force && settings_.value(QStringLiteral("first_launch_guide_hidden"), false).toBool()) {
        return;
    }
    GettingStartedDialog dialog(settings_, this);
    dialogs::exec_dialog(dialog);
    switch (dialog.choice()) {
    case GettingStartedDialog::Choice::NewBackup:
        // A new backup starts on the Pre-Check page and runs a device check straight away, rather
        // than waiting for a timer or a page arrival.
        go_to_page(WorkflowPage::Precheck);
        refresh_direct_connection();
        break;
    case GettingStartedDialog::Choice::Export:
        // The tab bar takes the page there, with the Export page's arrival rules.
        QTimer::singleShot(
            50, this, [this] { workflow_tabs->setCurrentIndex(static_cast<int>(WorkflowPage::Export)); });
        break;
    case GettingStartedDialog::Choice::None:
        break;
    }
}

// The guide book runs modally; its three signals are wired first so that a request made from
// inside it acts while it is still open.
void MainWindow::show_troubleshooting() {
    GuideBookDialog dialog(guide_sections(platform::is_windows()), this);
    connect(&dialog, &GuideBookDialog::go_to_page, this, [this](WorkflowPage page) {
        go_to_page(page);
        // Going to Export also schedules a backup scan 100 ms later, from the event loop, so the
        // Export page shows current backups.
        if (page == WorkflowPage::Export) {
            QTimer::singleShot(100, this, [this] { refresh_backups(); });
        }
    });
    connect(&dialog, &GuideBookDialog::open_diagnostics, this, [this] { open_direct_diagnostics(); });
    // The summary is rebuilt on each click, so it reflects the device state and backup at that
    // moment.
    connect(&dialog, &GuideBookDialog::copy_support_info, this, [this] {
        QGuiApplication::clipboard()->setText(_support_summary());
        show_status(QStringLiteral(
            "Support Info copied. It excludes passwords, encryption keys, and message contents."));
    });
    dialogs::exec_dialog(dialog);
}

// Needs device_check to be built, because its state is read without a null check.
QString MainWindow::_support_summary() const {
    std::optional<int> rules_version;
    try {
        // If reading the rules throws, rules_version stays empty and the summary is built without
        // a version.
        rules_version = current_rules_info().rules_version;
    } catch (...) {
        // No usable rules: the line says so.
    }
    const std::optional<DirectBackupState>& state = device_check->direct_state;
    // A friendly device name is only looked up when a device state exists; otherwise an empty name
    // is passed.
    return support_summary(state, state ? _friendly_device_name(*state) : QString(), session_.backup(),
                           rules_version, platform::is_windows());
}

void MainWindow::open_direct_diagnostics() {
    // Only forwards, so backup_actions must already exist.
    backup_actions->open_direct_diagnostics();
}

void MainWindow::show_apple_devices_guide() {
    open_pdf_guide(this, APPLE_DEVICES_GUIDE_ASSET, APPLE_DEVICES_GUIDE_NAME, platform::is_windows());
}

void MainWindow::show_itunes_guide() {
    open_pdf_guide(this, ITUNES_GUIDE_ASSET, ITUNES_GUIDE_NAME, platform::is_windows());
}

} // namespace qb
