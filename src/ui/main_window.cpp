#include "ui/main_window.h"

#include "common/assets.h"
#include "common/error.h"
#include "ui/app_info.h"
#include "ui/backup_actions.h"
#include "ui/backup_selection.h"
#include "ui/candidate_review.h"
#include "ui/conversation_loading.h"
#include "ui/core/job_slot.h"
#include "ui/core/loaded_dataset.h"
#include "ui/core/worker.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/direct_backup_job.h"
#include "ui/export_options.h"
#include "ui/export_task.h"
#include "ui/footer_bar.h"
#include "ui/header_bar.h"
#include "ui/package_verification.h"
#include "ui/themes.h"
#include "ui/update_checks.h"
#include "ui/workflow_tab_bar.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qb {
namespace {

const QString KEEP_OPEN = QStringLiteral("Keep Quillbrook Open");

} // namespace

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), settings_(APP_NAME, APP_NAME) {
    const QString stored_theme = settings_.value(QStringLiteral("theme"), QStringLiteral("Light")).toString();

    setWindowTitle(APP_NAME + QLatin1Char(' ') + VERSION);
    std::optional<QSize> available;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        available = screen->availableGeometry().size();
    }
    resize(initial_window_size(available));
    setMinimumSize(640, 480);
    if (const QString icon = resource_path(QStringLiteral("assets/quillbrook.ico"));
        QFileInfo(icon).isFile()) {
        setWindowIcon(QIcon(icon));
        // Dialogs and message boxes take the application's icon.
        QApplication::setWindowIcon(windowIcon());
    }

    // Workspaces of instances that crashed or were killed, and backup folders a failed run set aside.
    // Neither may keep the window from opening.
    try {
        cleanup_orphaned_workspaces();
    } catch (...) {
    }
    try {
        _cleanup_quarantined_backup_destinations();
    } catch (...) {
    }

    features_ = new QObject(this);
    _build_ui();
    connect(stack, &QStackedWidget::currentChanged, this, &MainWindow::_stack_page_changed);
    connect(workflow_tabs, &QTabBar::currentChanged, this, &MainWindow::_workflow_tab_changed);
    connect(workflow_tabs, &QTabBar::tabBarClicked, this, &MainWindow::_workflow_tab_clicked);

    apply_theme(stored_theme);

    // Staggered so the window is painted before the first slow work starts.
    QTimer::singleShot(250, this, [this] { refresh_direct_connection(); });
    QTimer::singleShot(900, this, [this] { refresh_backups(); });
    _stack_page_changed(stack->currentIndex());
    update_checks = new UpdateChecks(*this, services_.updates, services_.export_);
    update_checks->setParent(features_);
    QTimer::singleShot(2500, this, [this] { update_checks->_auto_check_app_updates(); });
}

MainWindow::~MainWindow() {
    // The features go first: the widgets they listen to may still signal while they are torn down.
    // Their job slots leave running jobs to end on their own.
    delete features_;
    backup_job = nullptr;
    backup_actions = nullptr;
    device_check = nullptr;
    export_task = nullptr;
    export_options = nullptr;
    package_verification = nullptr;
    candidate_review = nullptr;
    loading = nullptr;
    backups = nullptr;
    backup_reduction = nullptr;
    update_checks = nullptr;
}

QSize MainWindow::initial_window_size(std::optional<QSize> available) {
    if (!available) {
        return {1000, 740};
    }
    const int width = std::min(1100, std::max(700, static_cast<int>(std::floor(0.9 * available->width()))));
    const int height = std::min(820, std::max(520, static_cast<int>(std::floor(0.88 * available->height()))));
    return {width, height};
}

void MainWindow::_build_ui() {
    main_scroll = new QScrollArea(this);
    main_scroll->setObjectName(QStringLiteral("mainScroll"));
    main_scroll->setFrameShape(QFrame::NoFrame);
    main_scroll->setWidgetResizable(true);
    main_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    main_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    // At least 360 pixels wide, and never narrower than its rows need: the scroll area goes by an
    // explicit minimum width alone, so one set on the widget would let a narrow window squeeze buttons
    // and labels over each other instead of scrolling sideways. A strut keeps the floor in the layout.
    layout->addStrut(360 - 2 * 20);

    header = new HeaderBar(root);
    backup_note = header->backup_note;
    update_btn = header->update_btn;
    theme_toggle = header->theme_toggle;
    connect(header->update_btn, &QPushButton::clicked, this, [this] { update_checks->check_all_updates(); });
    connect(header->guide_book_btn, &QPushButton::clicked, this, [this] { show_troubleshooting(); });
    connect(header->getting_started_btn, &QPushButton::clicked, this, [this] { show_getting_started(true); });
    connect(header->theme_toggle, &QPushButton::clicked, this, [this] { toggle_theme(); });
    layout->addWidget(header);

    workflow_block = new QWidget(root);
    auto* block_layout = new QVBoxLayout(workflow_block);
    block_layout->setContentsMargins(0, 0, 0, 0);
    block_layout->setSpacing(0);
    block_layout->addWidget(_build_tab_row());
    stack = new QStackedWidget(workflow_block);
    stack->addWidget(build_precheck_page());
    stack->addWidget(build_backup_page());
    stack->addWidget(build_export_page());
    build_direct_backup();
    block_layout->addWidget(stack);
    layout->addWidget(workflow_block);

    footer = new FooterBar(root);
    status = footer->status;
    layout->addWidget(footer);

    main_scroll->setWidget(root);
    setCentralWidget(main_scroll);
}

QWidget* MainWindow::_build_tab_row() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->setSpacing(12);

    workflow_tabs = new WorkflowTabBar(row);
    workflow_tabs->setExpanding(false);
    workflow_tabs->setElideMode(Qt::ElideNone);
    workflow_tabs->setUsesScrollButtons(false);
    workflow_tabs->setDrawBase(false);
    workflow_tabs->setMinimumWidth(430);
    workflow_tabs->addTab(QStringLiteral("1. Pre-Check"));
    workflow_tabs->addTab(QStringLiteral("2. Backup"));
    workflow_tabs->addTab(QStringLiteral("3. Export"));
    workflow_tabs->setTabToolTip(
        0, QStringLiteral("Check iPhone Backup Support, Apple connection support, and iPhone trust"));
    workflow_tabs->setTabToolTip(
        1, QStringLiteral("Complete all three Pre-Check items before creating a new iPhone backup."));
    workflow_tabs->setTabToolTip(
        2, QStringLiteral("Select or create a backup, then build the conversation list here for export."));
    workflow_tabs->setTabEnabled(1, false);
    layout->addWidget(workflow_tabs, 0, Qt::AlignBottom);
    layout->addStretch(1);

    precheck_header_status = new QWidget(row);
    auto* status_layout = new QHBoxLayout(precheck_header_status);
    status_layout->setContentsMargins(0, 0, 0, 0);
    status_layout->setSpacing(12);
    backup_count_label = new QLabel(QStringLiteral("Checking for local backups..."), precheck_header_status);
    backup_count_label->setObjectName(QStringLiteral("muted"));
    auto* notice =
        new QLabel(QStringLiteral("Use Tab 3 to export from current backup."), precheck_header_status);
    QFont bold = notice->font();
    bold.setBold(true);
    notice->setFont(bold);
    status_layout->addWidget(backup_count_label);
    status_layout->addWidget(notice);
    layout->addWidget(precheck_header_status, 0, Qt::AlignVCenter);
    return row;
}

QFrame* MainWindow::_card() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    return card;
}

void MainWindow::apply_theme(const QString& name) {
    theme_ = normalised_theme(name);
    settings_.setValue(QStringLiteral("theme"), theme_);
    const bool dark = theme_ == QLatin1String("Dark");
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setPalette(theme_palette(dark));
        app->setStyleSheet(dark ? dark_stylesheet() : light_stylesheet());
    }
    theme_toggle->setText(dark ? QStringLiteral("\u263E") : QStringLiteral("\u2600"));
    const QString tip = dark ? QStringLiteral("Switch to Light mode") : QStringLiteral("Switch to Dark mode");
    theme_toggle->setToolTip(tip);
    theme_toggle->setAccessibleName(tip);
    _apply_brand_logo();
    if (export_options != nullptr) {
        export_options->_apply_calendar_theme();
    }
}

void MainWindow::toggle_theme() {
    apply_theme(theme_ == QLatin1String("Dark") ? QStringLiteral("Light") : QStringLiteral("Dark"));
}

void MainWindow::_apply_brand_logo() {
    header->set_wordmark(theme_ == QLatin1String("Dark") ? QStringLiteral("assets/quillbrook_logo_dark.png")
                                                         : QStringLiteral("assets/quillbrook_logo.png"));
}

void MainWindow::show_status(const QString& text) {
    status->setText(text);
}

void MainWindow::go_to_page(WorkflowPage page) {
    stack->setCurrentIndex(static_cast<int>(page));
}

WorkflowPage MainWindow::current_page() const {
    return static_cast<WorkflowPage>(stack->currentIndex());
}

void MainWindow::set_backup_tab_unlocked(bool unlocked) {
    const int tab = static_cast<int>(WorkflowPage::Backup);
    workflow_tabs->setTabEnabled(tab, unlocked);
    workflow_tabs->setTabToolTip(
        tab, unlocked
                 ? QStringLiteral("Create a new iPhone backup")
                 : QStringLiteral("Complete all three Pre-Check items before creating a new iPhone backup."));
}

void MainWindow::set_export_tab_ready(ExportTabHint hint) {
    const int tab = static_cast<int>(WorkflowPage::Export);
    workflow_tabs->setTabEnabled(tab, true);
    workflow_tabs->setTabToolTip(
        tab,
        hint == ExportTabHint::ListReady
            ? QStringLiteral("Conversation list ready \u2014 browse conversations and export")
            : QStringLiteral(
                  "Build Conversation List from a new or existing local backup and export conversations"));
}

void MainWindow::show_device_note(const QString& text) {
    backup_note->setText(text);
}

void MainWindow::_workflow_tab_changed(int index) {
    if (stack->currentIndex() != index) {
        stack->setCurrentIndex(index);
    }
}

void MainWindow::_workflow_tab_clicked(int index) {
    // Once the user goes back to the Pre-Check tab on purpose, the page stops moving on by itself.
    if (index == static_cast<int>(WorkflowPage::Precheck)) {
        _allow_precheck_auto_advance = false;
    }
}

void MainWindow::_stack_page_changed(int index) {
    const auto page = static_cast<WorkflowPage>(index);
    if (workflow_tabs->currentIndex() != index) {
        const QSignalBlocker blocker(workflow_tabs);
        workflow_tabs->setCurrentIndex(index);
    }

    // Pre-Check and Backup take their natural height and the window scrolls; Export fills the window.
    stack->setMaximumHeight(QWIDGETSIZE_MAX);
    const QSizePolicy::Policy vertical =
        page == WorkflowPage::Export ? QSizePolicy::Expanding : QSizePolicy::Preferred;
    for (QWidget* widget : {static_cast<QWidget*>(stack), workflow_block}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setVerticalPolicy(vertical);
        widget->setSizePolicy(policy);
    }
    if (QWidget* shown = stack->widget(index)) {
        shown->updateGeometry();
    }
    stack->updateGeometry();
    workflow_block->updateGeometry();

    precheck_header_status->setVisible(page == WorkflowPage::Precheck);

    if (page != WorkflowPage::Export && _new_backup_success_banner) {
        _new_backup_success_banner = false;
        _set_new_backup_banner_visible(false);
    }
    if (page == WorkflowPage::Precheck && !_direct_state_known() &&
        !(device_check && device_check->checking())) {
        QTimer::singleShot(100, this, [this] { refresh_direct_connection(); });
    }
    if (page == WorkflowPage::Export) {
        _set_new_backup_banner_visible(_new_backup_success_banner);
        _rules_check_completed_this_visit = false;
        // A load clicked at once starts this visit's check itself (and may have finished it by now); the
        // quiet check does not run a second one.
        QTimer::singleShot(50, this, [this] {
            if (!_rules_check_completed_this_visit && !loading->_pending_load_after_rules) {
                check_ios_rules(false);
            }
        });
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_first_launch_guide_scheduled) {
        return;
    }
    _first_launch_guide_scheduled = true;
    if (!settings_.value(QStringLiteral("first_launch_guide_hidden"), false).toBool()) {
        QTimer::singleShot(850, this, [this] { show_getting_started(false); });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A device backup is a separate process: it is only ever cancelled here, and the user closes the
    // window again once it has stopped.
    if (_direct_backup_running()) {
        const QString answer =
            dialogs::ask(this, QStringLiteral("iPhone backup in progress"),
                         QStringLiteral("An iPhone backup is still running. Cancel it before closing?"),
                         {{QStringLiteral("Cancel Backup"), QMessageBox::AcceptRole},
                          {KEEP_OPEN, QMessageBox::RejectRole}});
        if (answer == QLatin1String("Cancel Backup")) {
            backup_job->cancel_direct_backup();
        }
        event->ignore();
        return;
    }

    if (!_stop_user_work_for_close()) {
        event->ignore();
        return;
    }

    if (direct_keep_awake_active) {
        try {
            _release_keep_awake();
        } catch (...) {
        }
        direct_keep_awake_active = false;
    }
    // Work that is not the user's (reading the selected conversation) is stopped without asking. When
    // a job ends it lets go of the loaded list (a job lets go of what it holds when it ends); the jobs
    // that read the list have ended by now, so its connection and workspace go here.
    for (JobSlot* job : findChildren<JobSlot*>()) {
        if (job->on_close() == JobSlot::OnClose::Stop) {
            job->stop(CLOSE_WAIT_MS);
        }
    }
    session_.set_dataset(nullptr);
    QMainWindow::closeEvent(event);
}

bool MainWindow::_stop_user_work_for_close() {
    // The user's own work uses the workspaces and the database connection removed below: it is asked
    // about, then stopped and waited for.
    const auto running_work = [this] {
        std::vector<JobSlot*> running;
        for (JobSlot* job : findChildren<JobSlot*>()) {
            if (job->on_close() == JobSlot::OnClose::AskThenStop && job->running()) {
                running.push_back(job);
            }
        }
        return running;
    };
    if (!running_work().empty()) {
        if (_closing_for_cancel) {
            return false;
        }
        const QString answer = dialogs::ask(
            this, QStringLiteral("Operation in progress"),
            QStringLiteral(
                "Quillbrook is still working. Cancel the active operation and close after it stops?"),
            {{QStringLiteral("Cancel Operation and Close"), QMessageBox::AcceptRole},
             {KEEP_OPEN, QMessageBox::RejectRole}});
        if (answer != QLatin1String("Cancel Operation and Close")) {
            return false;
        }
        _closing_for_cancel = true;
        // The dialog ran an event loop: take the jobs that still run now. All are asked to stop at
        // once, then waited for in turn.
        const std::vector<JobSlot*> running = running_work();
        for (JobSlot* job : running) {
            job->cancel();
        }
        bool stopped = true;
        for (JobSlot* job : running) {
            stopped = job->stop(CLOSE_WAIT_MS) && stopped;
        }
        if (!stopped) {
            // Removing the workspaces now would pull files from under a job that still uses them.
            _closing_for_cancel = false;
            dialogs::inform(
                this, QStringLiteral("Still stopping"),
                QStringLiteral("The active operation has not stopped yet. Quillbrook will stay open so "
                               "temporary data is not removed while a worker is still using it."));
            return false;
        }
    }
    return true;
}

void MainWindow::show_error(const QString& title, const QString& error) {
    QString text = error;
    if (text.trimmed().isEmpty()) {
        text = QStringLiteral("Unknown error");
    }
    // A failed job's text is its message, a blank line, then technical details.
    static const QRegularExpression blank_line(QStringLiteral("\\r?\\n[ \\t]*\\r?\\n"));
    const QRegularExpressionMatch split = blank_line.match(text);
    QString summary = split.hasMatch() ? text.left(split.capturedStart()).trimmed() : text.trimmed();
    const QString details = split.hasMatch() ? text.mid(split.capturedEnd()).trimmed() : QString();
    if (summary.isEmpty()) {
        summary = QStringLiteral("Unknown error");
    }
    dialogs::show_error_box(
        this, title, summary,
        QStringLiteral("The operation could not be completed. Use Show Details for technical information."),
        details);
}

int run_app() {
    int argc = 1;
    char name[] = "quillbrook";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    int code = 0;
    {
        MainWindow window;
        window.show();
        code = QApplication::exec();
    }
    // Jobs the close did not wait for (a scan, an update check) may still run; ending the process here
    // keeps them from racing the library teardown at exit. Their results are no longer wanted.
    if (Worker::running_count() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace qb
