#pragma once

#include "backup/discovery.h"
#include "ui/core/backup_session.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/support_summary.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace qb {

class AlternateBackupPanel;
class BackupActions;
class BackupPage;
class BackupReduction;
class BackupSelection;
class CandidateReview;
class ConversationLoading;
class DeviceCheck;
class DirectBackupJob;
class ExportOptions;
class ExportPage;
class ExportTask;
class FooterBar;
class HeaderBar;
class LoadedDataset;
class PackageVerification;
class PrecheckPage;
class UpdateChecks;
class WorkflowTabBar;

// The one application window. It frames the three workflow pages (Pre-Check, Backup, Export), owns the
// start-up order and its timers, the rules that run whenever the visible page changes, the status line,
// the settings store, the standard error dialog and the close rules. The pages and features are built
// by the window's own construction steps and get their part of the services the window was given.
class MainWindow : public QMainWindow, public Shell {
    Q_OBJECT
public:
    explicit MainWindow(WindowServices services = WindowServices::system(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // How large the window opens: a share of the screen's available area within fixed bounds, or
    // 1000x740 when there is no screen.
    static QSize initial_window_size(std::optional<QSize> available);

    // How long closing waits for each cancelled job before giving up and staying open.
    static constexpr int CLOSE_WAIT_MS = 5000;

    // What the features ask of the window.
    void show_status(const QString& text) override;
    void show_error(const QString& title, const QString& error) override;
    void go_to_page(WorkflowPage page) override;
    WorkflowPage current_page() const override;
    void set_backup_tab_unlocked(bool unlocked) override;
    void set_export_tab_ready(ExportTabHint hint) override;
    void show_device_note(const QString& text) override;
    QSettings& settings() override { return settings_; }
    QString theme() const override { return theme_; }
    QWidget* dialog_parent() override { return this; }

    // A new frame with the object name "card"; every workflow page is one.
    QFrame* _card();

    // Applies a theme ("Dark", anything else is Light) everywhere (stylesheet, toggle, wordmark, calendar
    // pop-ups) and stores it.
    void apply_theme(const QString& name);

    // Widgets the pages share.
    QScrollArea* main_scroll = nullptr;
    QWidget* root = nullptr;
    HeaderBar* header = nullptr;
    QLabel* backup_note = nullptr;
    QPushButton* update_btn = nullptr;
    QPushButton* theme_toggle = nullptr;
    QWidget* workflow_block = nullptr; // tab row and stack
    WorkflowTabBar* workflow_tabs = nullptr;
    QWidget* precheck_header_status = nullptr;
    QLabel* backup_count_label = nullptr;
    QStackedWidget* stack = nullptr;
    FooterBar* footer = nullptr;
    QLabel* status = nullptr;

    // Window state.
    bool _first_launch_guide_scheduled = false;
    bool _closing_for_cancel = false;
    bool _new_backup_success_banner = false;
    bool _rules_check_completed_this_visit = false;
    bool _allow_precheck_auto_advance = true;

    // Whether a device backup holds the PC awake; closing lets it sleep again.
    bool direct_keep_awake_active = false;
    // The chosen backup, the loaded conversation list and the session's backup password.
    BackupSession& session() { return session_; }
    const BackupSession& session() const { return session_; }
    // Set while code, not the user, makes a backup list entry current.
    bool _suppress_existing_selection = false;
    // The Export page and the features that drive it (built by build_export_page).
    ExportPage* export_page = nullptr;
    BackupSelection* backups = nullptr;
    ConversationLoading* loading = nullptr;
    ExportOptions* export_options = nullptr;
    ExportTask* export_task = nullptr;
    CandidateReview* candidate_review = nullptr;
    PackageVerification* package_verification = nullptr;
    BackupReduction* backup_reduction = nullptr;
    // The update checks behind "Check for Updates" and the automatic check.
    UpdateChecks* update_checks = nullptr;
    // The Pre-Check and Backup pages and the features that drive them (built by build_direct_backup).
    PrecheckPage* precheck_page = nullptr;
    BackupPage* backup_page = nullptr;
    DeviceCheck* device_check = nullptr;
    BackupActions* backup_actions = nullptr;
    DirectBackupJob* backup_job = nullptr;
    // Backup page widgets that the backup selection drives; null until the Backup page builds them.
    QLabel* backup_page_count_label = nullptr;
    QPushButton* alternate_backup_btn = nullptr;
    AlternateBackupPanel* alternate_backup_panel = nullptr;
    QPushButton* enter_password_btn = nullptr;
    QLabel* encryption_label = nullptr;

    // The technical summary that "Copy Support Info" puts on the clipboard.
    QString _support_summary() const;
    // The PDF guides of the Backup page's alternate panel.
    void show_apple_devices_guide();
    void show_itunes_guide();

    // Whether a device check has produced a device state yet, and the device id of the newest one
    // (empty when none is known).
    bool _direct_state_known() const;
    QString _direct_state_udid() const;

    // Work that timers, buttons, page changes and the close start; none of it runs while the window is
    // being constructed, only from the event loop afterwards.
    // Whether a device backup process runs.
    bool _direct_backup_running() const;
    // Background scan for existing backups: shortly after start-up and whenever a feature asks.
    void refresh_backups();
    // The review of attachments that match more than one stored file: the Export page's button and the
    // export's reminder open it.
    void review_attachment_candidates();
    // Shows or hides the Export page's "backup complete" banner.
    void _set_new_backup_banner_visible(bool visible);

    // Page-change rules; the tab bar and the stack always show the same page.
    void _workflow_tab_changed(int index);
    void _workflow_tab_clicked(int index);
    void _stack_page_changed(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Device and PC check: twice shortly after start-up and on arrival on the Pre-Check page.
    void refresh_direct_connection();
    // Rules check of the Export page; arrival on the page starts the quiet one.
    void check_ios_rules(bool then_load);
    // Welcome dialog: after the first show (not forced) and from "Getting Started" (forced).
    void show_getting_started(bool force);
    // "Guide Book".
    void show_troubleshooting();
    // The guide book's "Open Diagnostics": the Backup page's diagnostics opener.
    void open_direct_diagnostics();
    // The theme toggle.
    void toggle_theme();
    // Lets the PC sleep again after a device backup held it awake.
    void _release_keep_awake();

    // What the window asks of the world outside; features keep references into it.
    const WindowServices services_;
    BackupSession session_;
    // Settings store (organisation and application "Quillbrook"), opened once here.
    QSettings settings_;
    QString theme_ = QStringLiteral("Light");

    // Construction steps (in main_window_pages.cpp). Deliberately not virtual: they run inside the
    // constructor, where a subclass's override would never be called. A page or feature plugs in by
    // being built here.
    // Pages, built once in this order.
    QWidget* build_precheck_page();
    QWidget* build_backup_page();
    QWidget* build_export_page();
    // The features of the Pre-Check and Backup pages, once all pages exist.
    void build_direct_backup();
    // Removes incomplete backup folders set aside by an earlier run; returns how many went.
    int _cleanup_quarantined_backup_destinations();

    void _build_ui();
    // The user's own work that is running (loading, exporting, reducing) is asked about, then stopped
    // and waited for; false when the close must be refused.
    bool _stop_user_work_for_close();
    // Parent of every feature, so that all of them go before the widgets.
    QObject* features_ = nullptr;
    QWidget* _build_tab_row();
    void _apply_brand_logo();
};

int run_app();

} // namespace qb
