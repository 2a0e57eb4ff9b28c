/*
 * Runs the Pre-Check step and mirrors its findings onto the Backup page. A background inspection
 * job fills direct_state, and the render_* methods then redraw each row from that
 * DirectBackupState. Each button starts its own job slot: the tool install, the service start,
 * pairing or the trust reset. The elevated Apple support installer is instead watched by a 750 ms
 * poll timer. The tool install and service start always end by scheduling a fresh inspection;
 * pairing, the trust reset and the installer do so only when they succeed. When the state is fully
 * ready on the Pre-Check page and auto-advance is allowed, a countdown moves the user to the
 * Backup page, and countdown_run_ makes stale ticks from an earlier countdown harmless.
 */
#include "ui/device_check.h"

#include "common/error.h"
#include "direct_backup/apple_service.h"
#include "direct_backup/apple_support.h"
#include "direct_backup/pairing.h"
#include "ui/backup_page.h"
#include "ui/core/device_names.h"
#include "ui/dialogs.h"
#include "ui/direct_backup_job.h"
#include "ui/main_window.h"
#include "ui/platform/system_wording.h"
#include "ui/precheck_page.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/state_label.h"
#include "ui/workflow_tab_bar.h"

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVariant>

namespace qb {
namespace {} // namespace

// Each job slot has its own name and runs independently, so the running() guards in the handlers
// are what stop the same kind of job from starting twice.
DeviceCheck::DeviceCheck(MainWindow& window, const DeviceServices& services, PrecheckPage& page,
                         BackupPage& backup_page)
    : QObject(&window), window_(window), shell_(window), services_(services), page_(page),
      backup_page_(backup_page), state_job_(QStringLiteral("deviceCheckJob"), JobSlot::OnClose::Leave, this),
      tools_job_(QStringLiteral("toolsInstallJob"), JobSlot::OnClose::Leave, this),
      service_job_(QStringLiteral("serviceStartJob"), JobSlot::OnClose::Leave, this),
      pair_job_(QStringLiteral("pairingJob"), JobSlot::OnClose::Leave, this) {
    // Needed so a DirectBackupState can travel inside the QVariant the inspection worker returns
    // and be read back with value<DirectBackupState>().
    qRegisterMetaType<DirectBackupState>();
    apple_install_poll_.setInterval(750);
    connect(&apple_install_poll_, &QTimer::timeout, this, &DeviceCheck::_poll_apple_support_install);

    // Re-check goes through the user variant, which stops any countdown before checking, so a
    // user-requested check never re-arms auto-advance.
    connect(page_.recheck_btn, &QPushButton::clicked, this, &DeviceCheck::refresh_direct_connection_for_user);
    connect(page_.tools_btn, &QPushButton::clicked, this, &DeviceCheck::install_direct_backup_tools);
    connect(page_.service_btn, &QPushButton::clicked, this, &DeviceCheck::direct_service_action);
    connect(page_.trust_btn, &QPushButton::clicked, this, &DeviceCheck::request_precheck_pairing_or_refresh);
    connect(page_.fix_trust_btn, &QPushButton::clicked, this, &DeviceCheck::fix_trust_connection);
    connect(page_.speed_help_btn, &QPushButton::clicked, this, &DeviceCheck::show_usb_speed_help);
    connect(page_.continue_btn, &QPushButton::clicked, this, &DeviceCheck::_go_to_backup_from_precheck);
}

// Clearing the parent and releasing the pointer leaves the installer object alive, so neither the
// QObject tree nor the smart pointer destroys it along with DeviceCheck.
DeviceCheck::~DeviceCheck() {
    if (apple_install_process_) {
        // The elevated installer is the system's; it goes on by itself.
        apple_install_process_->setParent(nullptr);
        (void)apple_install_process_.release();
    }
}

// All readiness predicates read the last stored state and are false while direct_state is empty,
// that is before the first check completes or after a failed one.
bool DeviceCheck::tools_ready() const {
    return direct_state && direct_state->tools_ready;
}
bool DeviceCheck::service_ready() const {
    return direct_state && direct_state->service_running;
}
bool DeviceCheck::phone_ready() const {
    return direct_state && direct_state->device_connected() && direct_state->trusted;
}
bool DeviceCheck::all_ready() const {
    return tools_ready() && service_ready() && phone_ready();
}

// Every coloured status cell goes through here; an empty style string gives the neutral look used
// for the in-progress texts.
void DeviceCheck::_set_state_text(QLabel* label, const QString& text, const QString& style) {
    set_state_label(label, text, style);
}

// Does nothing while a direct backup is running or an inspection is already in flight. Otherwise
// it resets every row to a checking state and locks the Backup tab until render_summary finds the
// state ready. The work itself runs in state_job_, and its done or failed callback redraws the
// pages.
void DeviceCheck::refresh_direct_connection() {
    if (window_._direct_backup_running() || state_job_.running()) {
        return;
    }
    // A countdown cut short by a check the user did not ask for has not moved the user on: the next ready
    // check may count down again (a quick second check at start-up would otherwise swallow the only one).
    if (_precheck_countdown_active) {
        window_._allow_precheck_auto_advance = true;
    }
    // Bumps countdown_run_ so a tick already scheduled by a running countdown is dropped.
    _stop_countdown();
    _set_state_text(page_.summary, QStringLiteral("Checking this PC and iPhone..."), QString());
    page_.continue_btn->hide();
    shell_.set_backup_tab_unlocked(false);
    for (QLabel* cell : {page_.tools_status, page_.service_status, page_.phone_status}) {
        _set_state_text(cell, QStringLiteral("Checking..."), QString());
    }
    _set_precheck_backup_phase(QStringLiteral("Checking prerequisites"),
                               QStringLiteral("Checking iPhone connection and required components..."));
    // Kept disabled while checking; the finished callback turns it back on whether the check
    // succeeded or failed.
    page_.trust_btn->setEnabled(false);
    // The worker lambda captures this copy of the inspection function by value and never touches
    // this object, so only the callbacks run against the pages.
    const auto build = services_.inspect;
    state_job_.start(
        [build](const Worker::StatusFn&) { return QVariant::fromValue(build()); },
        QStringLiteral("checking the iPhone connection"),
        {.status = {},
         .done = [this](const QVariant& result) { _direct_state_done(result.value<DirectBackupState>()); },
         .failed = [this](const QString& text) { _direct_state_failed(text); },
         .canceled = {},
         .finished = [this] { page_.trust_btn->setEnabled(true); }});
}

// Stopping first clears _precheck_countdown_active, so refresh_direct_connection sees no active
// countdown and leaves _allow_precheck_auto_advance as it is. The countdown is stopped even when
// the refresh itself then returns early because a check is already running.
void DeviceCheck::refresh_direct_connection_for_user() {
    _stop_countdown();
    refresh_direct_connection();
}

// While a backup job is running or still showing its result, Pre-Check wording must not overwrite
// the Backup page's phase text.
void DeviceCheck::_set_precheck_backup_phase(const QString& phase, const QString& detail) {
    if (window_.backup_job &&
        (window_.backup_job->job_active() || window_.backup_job->preserving_outcome())) {
        return;
    }
    backup_page_.set_phase(phase, detail);
}

// direct_state is stored before rendering because render_summary may start the countdown, whose
// first tick calls all_ready() on the stored state.
void DeviceCheck::_direct_state_done(const DirectBackupState& state) {
    direct_state = state;
    render_backup_page(state);
    render_pc_rows(state);
    render_phone_row(state);
    render_usb_row(state);
    render_summary(state);
}

// The service row has three states: missing (offer an install), present but stopped (offer a
// start) and running (hide the button). Its button text decides nothing; direct_service_action
// picks its path from direct_state.
void DeviceCheck::render_pc_rows(const DirectBackupState& state) {
    _set_state_text(page_.tools_status,
                    state.tools_ready ? QStringLiteral("Ready \u2713") : QStringLiteral("Missing"),
                    state.tools_ready ? QStringLiteral("good") : QStringLiteral("bad"));
    page_.tools_btn->setVisible(!state.tools_ready);

    if (!state.service_present) {
        _set_state_text(page_.service_status, QStringLiteral("Missing"), QStringLiteral("bad"));
        page_.service_btn->setText(QStringLiteral("Install to Fix"));
        page_.service_btn->setVisible(true);
        // An installer already under way is not started twice.
        page_.service_btn->setEnabled(!apple_install_process_);
    } else if (!state.service_running) {
        _set_state_text(page_.service_status, QStringLiteral("Stopped"), QStringLiteral("warn"));
        page_.service_btn->setText(QStringLiteral("Start Service"));
        page_.service_btn->setVisible(true);
        page_.service_btn->setEnabled(true);
    } else {
        _set_state_text(page_.service_status, QStringLiteral("Running \u2713"), QStringLiteral("good"));
        page_.service_btn->hide();
    }

    // The connect hint appears only when the PC side is done, no single iPhone is connected and
    // the several-devices warning is not already showing.
    const bool pc_ready = state.tools_ready && state.service_running;
    page_.connect_callout->setVisible(pc_ready && !state.device_connected() && !state.multiple_devices);
}

void DeviceCheck::render_phone_row(const DirectBackupState& state) {
    const bool pc_ready = state.tools_ready && state.service_running;
    const QString no_phone_note = QStringLiteral("Connect your iPhone or choose an existing backup");
    // Several Apple devices outrank a connected one: both trust buttons are hidden even if one of
    // the devices is connected.
    if (state.multiple_devices) {
        _set_state_text(page_.phone_status, QStringLiteral("Multiple Apple devices detected"),
                        QStringLiteral("bad"));
        page_.trust_btn->hide();
        page_.fix_trust_btn->hide();
        shell_.show_device_note(
            QStringLiteral("Multiple Apple devices detected - disconnect all but the iPhone to back up"));
    } else if (state.device_connected()) {
        if (state.trusted) {
            _set_state_text(page_.phone_status, QStringLiteral("Connected + trusted \u2713"),
                            QStringLiteral("good"));
            page_.trust_btn->hide();
            // Zeroing the counter ends a running trust-repair loop at its next tick.
            _trust_repair_remaining = 0;
        } else {
            _set_state_text(page_.phone_status, QStringLiteral("Connected \u2014 trust needed"),
                            QStringLiteral("warn"));
            page_.trust_btn->setText(QStringLiteral("Trust iPhone"));
            page_.trust_btn->show();
        }
        // Reset Trust is offered for any single connected iPhone, trusted or not.
        page_.fix_trust_btn->show();
        shell_.show_device_note(_friendly_device_name(state) + QStringLiteral(" connected"));
    } else {
        // Without a ready PC the phone cannot be detected, so a missing phone is shown as waiting
        // rather than as a failure.
        if (pc_ready) {
            _set_state_text(page_.phone_status, QStringLiteral("Not detected"), QStringLiteral("bad"));
        } else {
            _set_state_text(page_.phone_status, QStringLiteral("Waiting for PC setup..."), QString());
        }
        page_.trust_btn->hide();
        page_.fix_trust_btn->hide();
        shell_.show_device_note(no_phone_note);
    }
}

void DeviceCheck::render_usb_row(const DirectBackupState& state) {
    // Speed help is never offered for USB 3. For USB 1 and for an unknown class it is always
    // offered.
    bool speed_help = false;
    if (state.multiple_devices) {
        _set_state_text(page_.usb_status, QStringLiteral("Waiting for one iPhone"), QString());
    } else if (!state.device_connected()) {
        _set_state_text(page_.usb_status, QStringLiteral("Waiting for iPhone..."), QString());
    } else if (state.usb_connection_class == QLatin1String("usb3")) {
        _set_state_text(page_.usb_status, QStringLiteral("Fast - USB 3 / SuperSpeed \u2713"),
                        QStringLiteral("good"));
    } else if (state.usb_connection_class == QLatin1String("usb2")) {
        _set_state_text(page_.usb_status, QStringLiteral("Ready - USB 2 / High Speed \u2713"),
                        QStringLiteral("good"));
        // Help is hidden only when the model is known to lack USB 3. For example, capability false
        // hides it, while true or an unknown model (nullopt) shows it.
        speed_help = _iphone_usb3_capability(state.product_type) != std::optional<bool>(false);
    } else if (state.usb_connection_class == QLatin1String("usb1")) {
        _set_state_text(page_.usb_status, QStringLiteral("Ready - USB 1 / Low or Full Speed \u2713"),
                        QStringLiteral("good"));
        speed_help = true;
    } else {
        _set_state_text(page_.usb_status, QStringLiteral("Connected - speed not determined \u2713"),
                        QStringLiteral("good"));
        speed_help = true;
    }
    page_.speed_help_btn->setVisible(speed_help);
}

void DeviceCheck::render_summary(const DirectBackupState& state) {
    // Ready also requires trust, on top of ready_to_backup(). The branches below then name the
    // first missing item in the order tools, service installed, service running, phone connected,
    // and finally trust.
    const bool ready = state.ready_to_backup() && state.trusted;
    page_.continue_btn->setVisible(ready);
    shell_.set_backup_tab_unlocked(ready);

    const QString waiting = QStringLiteral("Waiting for prerequisites");
    if (ready) {
        _set_state_text(page_.summary,
                        QStringLiteral("Ready \u2713  Your PC and iPhone are ready for backup."),
                        QStringLiteral("good"));
        _set_precheck_backup_phase(QStringLiteral("Ready to start"),
                                   QStringLiteral("Ready to create an iPhone backup."));
    } else if (!state.tools_ready) {
        _set_state_text(page_.summary, QStringLiteral("Install iPhone Backup Support to continue."),
                        QStringLiteral("bad"));
        _set_precheck_backup_phase(waiting, QStringLiteral("iPhone Backup Support is missing."));
    } else if (!state.service_present) {
        _set_state_text(page_.summary, QStringLiteral("Install Apple Connection Support to continue."),
                        QStringLiteral("bad"));
        _set_precheck_backup_phase(waiting, QStringLiteral("Apple Connection Support is missing."));
    } else if (!state.service_running) {
        _set_state_text(page_.summary, QStringLiteral("Start the Apple Connection Service to continue."),
                        QStringLiteral("warn"));
        _set_precheck_backup_phase(waiting, QStringLiteral("Apple Connection Service is stopped."));
    } else if (!state.device_connected()) {
        _set_state_text(page_.summary,
                        QStringLiteral("PC setup is ready. Connect your iPhone by USB and unlock it."),
                        QStringLiteral("good"));
        _set_precheck_backup_phase(QStringLiteral("Waiting for iPhone"),
                                   QStringLiteral("Waiting for an iPhone..."));
    } else {
        _set_state_text(page_.summary, QStringLiteral("Unlock your iPhone and approve Trust when prompted."),
                        QStringLiteral("warn"));
        _set_precheck_backup_phase(QStringLiteral("Waiting for iPhone"),
                                   QStringLiteral("iPhone connected; Trust is still required."));
    }

    // The flag is cleared as the countdown starts, so later ready checks do not count down again.
    // It is set back only when an unrequested check cuts a countdown short, or by code outside
    // this class.
    if (ready && shell_.current_page() == WorkflowPage::Precheck && window_._allow_precheck_auto_advance) {
        window_._allow_precheck_auto_advance = false;
        _start_precheck_auto_advance_countdown();
    }
}

void DeviceCheck::render_backup_page(const DirectBackupState& state) {
    // A session password entered for one iPhone is dropped when a different UDID shows up. If
    // either UDID is empty, the password is kept.
    if (!window_.session().password_udid().isEmpty() && !state.udid.isEmpty() &&
        state.udid != window_.session().password_udid()) {
        window_.session().forget_backup_password();
        backup_page_.enter_password_btn->setText(QStringLiteral("Enter Existing Password"));
    }

    if (state.multiple_devices) {
        backup_page_.device_label->hide();
        backup_page_.set_warning(
            QStringLiteral("Multiple Apple Devices Detected"),
            QStringLiteral("Disconnect all but the iPhone you want to back up, then try again."));
        backup_page_.warning_panel->show();
        backup_page_.start_callout->hide();
    } else if (state.device_connected()) {
        QString text = _friendly_device_name(state);
        if (!state.ios_version.isEmpty()) {
            text += QStringLiteral("  \u2022  iOS ") + state.ios_version;
        }
        backup_page_.device_label->setText(text);
        backup_page_.device_label->show();
        backup_page_.warning_panel->hide();
        backup_page_.start_callout->show();
    } else {
        backup_page_.device_label->hide();
        backup_page_.set_warning(
            QStringLiteral("\u26a0 iPhone Not Detected"),
            QStringLiteral(
                "Connect and unlock your iPhone, then complete Pre-Check before starting a backup."));
        backup_page_.warning_panel->show();
        backup_page_.start_callout->hide();
    }
    // The time note always repeats the intro text.
    backup_page_.time_note->setText(backup_page_.intro->text());

    // "Held" means a non-empty password is stored in the session; an empty string counts as no
    // password.
    const bool password_held = !window_.session().backup_password().isEmpty();
    bool password_buttons = false;
    bool enable_button = false;
    // Known-enabled encryption offers the password buttons even without trust. Known-disabled
    // encryption offers Enable Encryption only for a connected, trusted phone. An unknown state
    // shows neither.
    if (state.backup_encryption_enabled == std::optional<bool>(true)) {
        backup_page_.encryption_label->setText(
            password_held
                ? QStringLiteral("Encrypted local backups are enabled. Existing backup password entered "
                                 "for this session.")
                : QStringLiteral("Encrypted local backups are already enabled on this iPhone. Quillbrook "
                                 "will need the existing backup password to process Messages after the "
                                 "backup."));
        password_buttons = true;
    } else if (state.backup_encryption_enabled == std::optional<bool>(false) && state.device_connected() &&
               state.trusted) {
        backup_page_.encryption_label->setText(QStringLiteral(
            "Encrypted local backups are not enabled. A standard unencrypted backup will be created "
            "unless you choose Enable Encryption."));
        enable_button = true;
    } else {
        backup_page_.encryption_label->setText(
            QStringLiteral("Encryption status will be checked after the iPhone is connected and trusted."));
    }
    backup_page_.enter_password_btn->setVisible(password_buttons);
    backup_page_.forgot_password_btn->setVisible(password_buttons);
    backup_page_.enable_encryption_btn->setVisible(enable_button);

    // Start stays enabled even when no iPhone is detected; only several devices or an active
    // backup job disable it.
    backup_page_.start_btn->setEnabled(!state.multiple_devices &&
                                       !(window_.backup_job && window_.backup_job->job_active()));
}

void DeviceCheck::_direct_state_failed(const QString& text) {
    // The error text is not shown here; the summary sends the user to the error details instead.
    Q_UNUSED(text);
    // Clearing the stored state makes every readiness predicate false, so Continue and the
    // countdown cannot proceed. The tools and service cells keep their Checking... text.
    direct_state.reset();
    page_.connect_callout->hide();
    shell_.set_backup_tab_unlocked(false);
    page_.summary->setText(
        QStringLiteral("Could not complete Pre-Check. Use Re-check or view the error details."));
    _set_state_text(page_.phone_status, QStringLiteral("Check failed"), QStringLiteral("bad"));
    _set_state_text(page_.usb_status, QStringLiteral("Unknown"), QStringLiteral("warn"));
    backup_page_.device_label->hide();
    backup_page_.start_callout->hide();
    backup_page_.status_label->setText(QStringLiteral("Could not check the iPhone connection."));
    shell_.show_status(QStringLiteral("Pre-Check failed."));
}

void DeviceCheck::_start_precheck_auto_advance_countdown() {
    if (shell_.current_page() != WorkflowPage::Precheck) {
        return;
    }
    // Worked example: with countdown_seconds 3 the ticks show 3, 2 and 1, one countdown_tick_ms
    // apart, and the fourth tick, seeing 0, opens the Backup page. A value of 0 advances on the
    // first tick.
    _precheck_countdown_remaining = services_.countdown_seconds;
    _precheck_countdown_active = true;
    _precheck_auto_advance_tick();
}

void DeviceCheck::_precheck_auto_advance_tick() {
    if (!_precheck_countdown_active) {
        return;
    }
    if (shell_.current_page() != WorkflowPage::Precheck || !all_ready()) {
        _precheck_countdown_active = false;
        return;
    }
    // The page and readiness are rechecked on every tick, so leaving the page or losing readiness
    // ends the countdown silently.
    if (_precheck_countdown_remaining <= 0) {
        _precheck_countdown_active = false;
        _go_to_backup_from_precheck();
        return;
    }
    _set_state_text(page_.summary,
                    QStringLiteral("Pre-Check Completed \u2713  Opening Tab 2 in %1...")
                        .arg(_precheck_countdown_remaining),
                    QStringLiteral("good"));
    --_precheck_countdown_remaining;
    // A stopped countdown that is started again must not see this tick: each start is its own run.
    const int run = ++countdown_run_;
    // The tick captures its run number; a later start or stop changes countdown_run_, and the
    // pending tick then does nothing.
    QTimer::singleShot(services_.countdown_tick_ms, this, [this, run] {
        if (run == countdown_run_) {
            _precheck_auto_advance_tick();
        }
    });
}

// Incrementing the run number cancels any tick already queued without needing a timer handle.
void DeviceCheck::_stop_countdown() {
    _precheck_countdown_active = false;
    ++countdown_run_;
}

void DeviceCheck::_go_to_backup_from_precheck() {
    _stop_countdown();
    // Used both by the Continue button and by the end of the countdown, so readiness is checked
    // again from the stored state before moving on.
    if (!all_ready()) {
        _show_precheck_required_for_backup();
        return;
    }
    _set_state_text(page_.summary, QStringLiteral("Ready \u2713  Your PC and iPhone are ready for backup."),
                    QStringLiteral("good"));
    shell_.set_backup_tab_unlocked(true);
    shell_.go_to_page(WorkflowPage::Backup);
}

void DeviceCheck::_show_precheck_required_for_backup() {
    // Lists only the parts whose predicates fail. With no stored state at all, all three are
    // listed.
    QStringList missing;
    if (!tools_ready()) {
        missing << QStringLiteral("iPhone Backup Support");
    }
    if (!service_ready()) {
        missing << QStringLiteral("Apple Connection Service");
    }
    if (!phone_ready()) {
        missing << QStringLiteral("iPhone / Trust");
    }
    dialogs::Message message;
    message.icon = QMessageBox::Warning;
    message.title = QStringLiteral("Pre-Check Required");
    message.text = QStringLiteral("Complete all Pre-Check items before creating a new iPhone backup.");
    if (!missing.isEmpty()) {
        message.informative_text =
            QStringLiteral("Still needed: ") + missing.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    message.buttons = {{QStringLiteral("Go to Pre-Check"), QMessageBox::AcceptRole},
                       {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    // The pressed button is identified by its text, so this string must match the button label
    // above exactly.
    if (dialogs::show_message(shell_.dialog_parent(), message).text != QLatin1String("Go to Pre-Check")) {
        return;
    }
    // The user chose to go back, so the follow-up check must not count down straight back to the
    // Backup page.
    window_._allow_precheck_auto_advance = false;
    shell_.go_to_page(WorkflowPage::Precheck);
    // The refresh is deferred 100 ms so it runs after the page switch has been processed.
    QTimer::singleShot(100, this, [this] { refresh_direct_connection(); });
}

void DeviceCheck::install_direct_backup_tools() {
    if (tools_job_.running()) {
        return;
    }
    _set_direct_controls_busy(true);
    backup_page_.status_label->setText(QStringLiteral("Installing local iPhone backup tools..."));
    // As with the inspection, the worker captures its own copy of the install function; progress
    // texts reach the status label through the job's status callback.
    const auto install = services_.install_tools;
    tools_job_.start(
        [install](const Worker::StatusFn& status) {
            // The installer's return value is wrapped as the job result and read back in done as
            // the release tag.
            return QVariant(install([&status](const QString& text) { status(text); }));
        },
        QStringLiteral("installing the backup tools"),
        {.status = [this](const QString& text) { backup_page_.status_label->setText(text); },
         .done =
             [this](const QVariant& result) {
                 // Without a release tag the sentence simply leaves it out.
                 const QString release = result.toString();
                 // For example, a release "1.2" gives "Backup tools 1.2 installed. Checking
                 // connection...".
                 backup_page_.status_label->setText(
                     release.isEmpty()
                         ? QStringLiteral("Backup tools installed. Checking connection...")
                         : QStringLiteral("Backup tools %1 installed. Checking connection...").arg(release));
                 shell_.show_status(QStringLiteral("Local iPhone backup tools installed."));
             },
         .failed =
             [this](const QString& text) {
                 backup_page_.status_label->setText(QStringLiteral("Backup tools could not be installed."));
                 shell_.show_error(QStringLiteral("Could not install backup tools"), text);
             },
         .canceled = {},
         .finished = [this] { _end_fix(); }});
}

void DeviceCheck::_end_fix() {
    _set_direct_controls_busy(false);
    // Every tool install and service start ends here whatever the outcome: the controls are freed
    // and a fresh inspection after 150 ms redraws the rows.
    QTimer::singleShot(150, this, [this] { refresh_direct_connection(); });
}

void DeviceCheck::direct_service_action() {
    // A service that is installed but stopped gets a start job. In every other case, including
    // when no state is stored yet, the Apple support installer path below is used.
    if (direct_state && direct_state->service_present && !direct_state->service_running) {
        if (service_job_.running()) {
            return;
        }
        _set_direct_controls_busy(true);
        backup_page_.status_label->setText(QStringLiteral("Starting Apple connection service..."));
        const auto start = services_.start_service;
        const QString name = direct_state->service_name;
        // The service name is copied from the state before the job starts, so the worker never
        // reads direct_state.
        service_job_.start(
            [start, name](const Worker::StatusFn&) {
                const auto [ok, message] = start(name);
                // The two results travel as a two-element list; pair.value() gives false and an
                // empty string if an entry is missing.
                return QVariant(QVariantList{ok, message});
            },
            QStringLiteral("starting Apple's connection service"),
            {.status = {},
             .done =
                 [this](const QVariant& result) {
                     const QVariantList pair = result.toList();
                     _direct_service_started(pair.value(0).toBool(), pair.value(1).toString());
                 },
             .failed =
                 [this](const QString& text) {
                     shell_.show_error(QStringLiteral("Could not start Apple service"), text);
                 },
             .canceled = {},
             .finished = [this] { _end_fix(); }});
        return;
    }
    // Only one installer process may exist; render_pc_rows also disables the button while it does.
    if (apple_install_process_) {
        return;
    }
    // Without an installer on this system only a warning is shown; nothing is launched and no
    // state changes.
    if (!services_.apple_installer_available()) {
        dialogs::warn(shell_.dialog_parent(), system_wording::installer_missing_title(),
                      system_wording::installer_missing_text());
        return;
    }
    dialogs::Message ask;
    ask.icon = QMessageBox::Information;
    ask.title = system_wording::permission_title();
    ask.informative_text = system_wording::permission_text() +
                           QStringLiteral("\n\nThis is normally a one-time setup on this PC.");
    ask.text = QStringLiteral("Quillbrook needs to install Apple iPhone connection support.");
    ask.buttons = {{QStringLiteral("Continue"), QMessageBox::AcceptRole},
                   {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    ask.default_button = QStringLiteral("Continue");
    if (dialogs::show_message(shell_.dialog_parent(), ask).text != QLatin1String("Continue")) {
        return;
    }
    // A failed launch is reported as an exception; nothing is marked busy yet, so there is nothing
    // to undo.
    try {
        apple_install_process_ = services_.launch_apple_install();
    } catch (const std::exception& error) {
        shell_.show_error(QStringLiteral("Could not install Apple support"), error_message(error));
        return;
    }
    // The button stays disabled and progress is shown until the poll sees the installer end.
    page_.service_btn->setEnabled(false);
    backup_page_.status_label->setText(system_wording::installing_status());
    backup_page_.progress->show();
    apple_install_poll_.start();
}

void DeviceCheck::_poll_apple_support_install() {
    // The timer stops itself once no installer is being watched.
    if (!apple_install_process_) {
        apple_install_poll_.stop();
        return;
    }
    // The installer starts without the window waiting for it: a start that failed shows here.
    const std::optional<InstallerEnd> end = apple_support_install_end(*apple_install_process_);
    // No end yet means the installer is still running; the next poll asks again.
    if (!end) {
        return;
    }
    apple_install_poll_.stop();
    // Resetting the pointer here lets the next render enable the install button again.
    apple_install_process_.reset();
    // A running direct backup owns the progress bar, so it is left visible.
    if (!window_._direct_backup_running()) {
        backup_page_.progress->hide();
    }
    // A failed start is reported separately from a non-zero exit code; either way the button is
    // re-enabled for a retry.
    if (!end->start_failure.isEmpty()) {
        page_.service_btn->setEnabled(true);
        backup_page_.status_label->setText(QStringLiteral("Apple connection support was not installed."));
        shell_.show_error(QStringLiteral("Could not install Apple support"), end->start_failure);
        return;
    }
    const int code = end->exit_code;
    // Only exit code 0 triggers a re-check, half a second later; the refresh then shows whether
    // the service can be started.
    if (code == 0) {
        backup_page_.status_label->setText(
            QStringLiteral("Apple connection support installed. Checking service..."));
        QTimer::singleShot(500, this, [this] { refresh_direct_connection(); });
        return;
    }
    // Any other code is shown as a number, for example "Apple support installer ended with code
    // 1603.", together with a retry warning.
    backup_page_.status_label->setText(
        QStringLiteral("Apple support installer ended with code %1.").arg(code));
    page_.service_btn->setEnabled(true);
    const QString what = system_wording::installer_name();
    dialogs::warn(
        shell_.dialog_parent(), QStringLiteral("Apple support installation"),
        QStringLiteral("%1 ended with code %2. You can retry or install it manually.").arg(what).arg(code));
}

void DeviceCheck::_direct_service_started(bool success, const QString& message) {
    if (success) {
        backup_page_.status_label->setText(message);
        return;
    }
    // A message starting with RESTART_RECOMMENDED is treated as installed but not runnable until a
    // restart, not as a plain failure.
    if (message.startsWith(RESTART_RECOMMENDED)) {
        // The detail is everything after the first colon, trimmed: "X: pending: reboot" gives
        // "pending: reboot".
        const QString detail = message.section(QLatin1Char(':'), 1).trimmed();
        dialogs::Message box;
        box.icon = QMessageBox::Information;
        box.title = QStringLiteral("Restart Required");
        box.text =
            QStringLiteral("Apple Connection Service was installed, but %1 may need to restart before it can "
                           "run.")
                .arg(system_wording::system_in_sentence());
        box.informative_text =
            QStringLiteral("Restart your PC, then reopen Quillbrook and run Pre-Check again.\n\n") + detail;
        dialogs::show_message(shell_.dialog_parent(), box);
        backup_page_.status_label->setText(system_wording::restart_needed_status());
        return;
    }
    // An empty failure message falls back to the system-specific wording.
    const QString fallback = system_wording::service_start_failed();
    dialogs::warn(shell_.dialog_parent(), QStringLiteral("Apple Connection Service failed to start"),
                  message.isEmpty() ? fallback : message);
    backup_page_.status_label->setText(QStringLiteral("Apple Connection Service failed to start."));
}

void DeviceCheck::start_pairing(const QString& udid, bool busy) {
    // Asks the phone to pair on the worker thread; its progress texts go to the summary, and only
    // a successful pairing schedules a re-check.
    pair_job_.start(
        [udid](const Worker::StatusFn& status) {
            ensure_pairing(udid, [&status](const QString& text) { status(text); });
            return QVariant();
        },
        QStringLiteral("asking the iPhone to trust this computer"),
        {.status = [this](const QString& text) { page_.summary->setText(text); },
         .done =
             [this](const QVariant&) {
                 QTimer::singleShot(150, this, [this] { refresh_direct_connection(); });
             },
         .failed =
             [this](const QString& text) {
                 shell_.show_error(QStringLiteral("Could not trust iPhone"), text);
             },
         .canceled = {},
         .finished =
             [this, busy] {
                 // The trust button is re-enabled whether pairing succeeded or failed.
                 page_.trust_btn->setEnabled(true);
                 // Only a caller that set the controls busy asks for them to be freed;
                 // request_precheck_pairing_or_refresh passes false.
                 if (busy) {
                     _set_direct_controls_busy(false);
                 }
             }});
}

void DeviceCheck::request_precheck_pairing_or_refresh() {
    // With no state, no phone or a phone that is already trusted there is nothing to pair, so the
    // button acts as a user re-check.
    if (!direct_state || !direct_state->device_connected() || direct_state->trusted) {
        refresh_direct_connection_for_user();
        return;
    }
    if (pair_job_.running()) {
        return;
    }
    page_.summary->setText(QStringLiteral("Unlock your iPhone and tap Trust if prompted..."));
    page_.trust_btn->setEnabled(false);
    // Pairing targets the UDID from the last inspection, not the live device.
    start_pairing(direct_state->udid, false);
}

void DeviceCheck::fix_trust_connection() {
    // Needs a stored state with a connected phone; otherwise only a message is shown.
    if (!direct_state || !direct_state->device_connected()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("No iPhone detected"),
                        QStringLiteral("Connect the iPhone by USB before resetting trust."));
        return;
    }
    if (pair_job_.running()) {
        return;
    }
    dialogs::Message ask;
    ask.icon = QMessageBox::Information;
    ask.title = QStringLiteral("Reset iPhone trust");
    ask.text = QStringLiteral("Reset the trusted connection between this PC and the iPhone?");
    ask.informative_text =
        QStringLiteral("This does not erase anything from your iPhone or backups. It only resets "
                       "the trust relationship between this PC and your iPhone.");
    ask.buttons = {{QStringLiteral("Reset Trust"), QMessageBox::AcceptRole},
                   {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    // As with the other dialogs, the answer is matched by button text.
    if (dialogs::show_message(shell_.dialog_parent(), ask).text != QLatin1String("Reset Trust")) {
        return;
    }
    // Busy is set before the job starts and cleared in its finished callback, whatever the
    // outcome.
    _set_direct_controls_busy(true);
    // UDID and service name are copied so the worker does not depend on direct_state changing
    // while it runs.
    const QString udid = direct_state->udid;
    const QString service = direct_state->service_name;
    pair_job_.start(
        [udid, service](const Worker::StatusFn& status) {
            reset_pairing(udid, service, [&status](const QString& text) { status(text); });
            return QVariant();
        },
        QStringLiteral("resetting the iPhone's trust"),
        {.status = [this](const QString& text) { page_.summary->setText(text); },
         .done =
             [this](const QVariant&) {
                 const QString reconnect = QStringLiteral(
                     "Disconnect your iPhone, reconnect it, unlock it, and tap Trust when prompted.");
                 page_.summary->setText(reconnect +
                                        QStringLiteral(" Quillbrook will re-check automatically."));
                 dialogs::inform(shell_.dialog_parent(), QStringLiteral("Trust reset"),
                                 reconnect +
                                     QStringLiteral(" Then enter your iPhone passcode.\n\nIf the Trust "
                                                    "prompt still does not appear, try another USB "
                                                    "port or a different data-capable cable. Avoid USB "
                                                    "hubs if possible."));
                 // The repair loop runs at most 15 rounds: the first 1.2 s after the reset, then
                 // one every 2 s, so the last acting round comes at about 29.2 s.
                 _trust_repair_remaining = 15;
                 QTimer::singleShot(1200, this, &DeviceCheck::_trust_repair_tick);
             },
         .failed =
             [this](const QString& text) {
                 shell_.show_error(QStringLiteral("Could not reset trust"), text);
             },
         .canceled = {},
         .finished = [this] { _set_direct_controls_busy(false); }});
}

void DeviceCheck::_trust_repair_tick() {
    // The loop ends when the counter is used up, or when a render of a trusted phone has zeroed
    // it.
    if (_trust_repair_remaining <= 0) {
        return;
    }
    // The check uses the stored state, so it only turns true after an inspection has seen the
    // phone as trusted.
    if (phone_ready()) {
        _trust_repair_remaining = 0;
        _set_state_text(page_.summary, QStringLiteral("Trusted \u2713 \u2014 iPhone is ready."),
                        QStringLiteral("good"));
        return;
    }
    // The round is counted even when nothing can be started because a pairing job is still
    // running.
    --_trust_repair_remaining;
    // An untrusted connected phone gets another pairing request, which re-checks when it succeeds.
    // Otherwise the loop re-checks, unless an inspection is already running.
    if (!pair_job_.running()) {
        if (direct_state && direct_state->device_connected() && !direct_state->trusted) {
            request_precheck_pairing_or_refresh();
        } else if (!state_job_.running()) {
            refresh_direct_connection_for_user();
        }
    }
    // The next round is always scheduled here; the guards at the top decide whether it does
    // anything.
    QTimer::singleShot(2000, this, &DeviceCheck::_trust_repair_tick);
}

void DeviceCheck::show_usb_speed_help() {
    dialogs::Message box;
    box.icon = QMessageBox::Information;
    box.title = QStringLiteral("Speeding up your iPhone backup");
    box.text = QStringLiteral("Your current USB connection is working normally.");
    box.informative_text =
        QStringLiteral("A USB 3-capable iPhone, USB 3 data cable, and USB 3 port may provide faster "
                       "backup speeds. You can continue with your current connection.");
    dialogs::show_message(shell_.dialog_parent(), box);
}

void DeviceCheck::_set_direct_controls_busy(bool busy) {
    // Busy disables every fix and backup control together. Clearing busy re-enables all nine
    // buttons regardless of state, and the re-check that usually follows redraws the service and
    // trust buttons.
    for (QPushButton* button : {page_.trust_btn, page_.fix_trust_btn, page_.recheck_btn, page_.tools_btn,
                                page_.service_btn, backup_page_.start_btn, backup_page_.change_location_btn,
                                backup_page_.enter_password_btn, backup_page_.enable_encryption_btn}) {
        button->setEnabled(!busy);
    }
    // The cancel button depends only on a running direct backup, not on busy. It is disabled once
    // a cancel has been requested.
    const bool process = window_._direct_backup_running();
    backup_page_.cancel_btn->setVisible(process);
    backup_page_.cancel_btn->setEnabled(process &&
                                        !(window_.backup_job && window_.backup_job->cancel_requested()));
    // Progress stays visible while a direct backup runs, even after busy is cleared.
    backup_page_.progress->setVisible(busy || process);
}

} // namespace qb
