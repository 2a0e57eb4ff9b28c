/*
 * Runs the application's update checks and the installer download as background jobs, and drives
 * the update button, status line and dialogs around them. check_app_updates() and
 * check_all_updates() share check_job_, so only one check runs at a time. The combined check also
 * fetches the rules result and passes it to the window's conversation loader. Choosing Download &
 * Install starts install_job_, which downloads the package and asks for a handover verdict. Before
 * offering to start the installer, it checks the file's SHA-256 again.
 */
#include "ui/update_checks.h"

#include "common/error.h"
#include "compat/rules_manifest.h"
#include "ui/app_info.h"
#include "ui/conversation_loading.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/platform/system_wording.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "update/app_update.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace qb {
namespace {

// The button's idle text, which _set_button_idle restores after checks and downloads.
const QString CHECK_TEXT = QStringLiteral("Check for Updates");
const QString DOWNLOAD_AND_INSTALL = QStringLiteral("Download & Install");
// Settings key for the time of the last successful check, in seconds since the epoch; the
// automatic check reads it to space checks out.
const QString LAST_CHECK_KEY = QStringLiteral("last_update_check");

// The first line of a failed job's text, trimmed.
QString first_line(const QString& text) {
    // Example: "  Timed out\nmore detail" gives "Timed out". A blank text gives an empty string,
    // which the callers replace with their own wording.
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// If reading the current rules info throws, the version falls back to 1, so the summary still
// shows a rules line.
int active_rules_version() {
    try {
        return current_rules_info().rules_version;
    } catch (const std::exception&) {
        return 1;
    }
}

// Any status other than the three named here, including an empty one, reads as "current".
QString rules_line(const QString& status, int version) {
    if (status == QLatin1String("updated")) {
        return QStringLiteral("QBK Export Rules: v%1 updated and verified").arg(version);
    }
    if (status == QLatin1String("app_update_required")) {
        return QStringLiteral("QBK Export Rules: current v%1; newer rules require an app update")
            .arg(version);
    }
    if (status == QLatin1String("unavailable")) {
        return QStringLiteral("QBK Export Rules: using current v%1; online update unavailable").arg(version);
    }
    return QStringLiteral("QBK Export Rules: v%1 current").arg(version);
}

} // namespace

// The object is a child of the window, so Qt deletes it with the window. shell_ is the same window
// seen through its Shell interface, which the status, error and settings calls below go through.
UpdateChecks::UpdateChecks(MainWindow& window, const UpdateServices& services, const ExportServices& rules)
    : QObject(&window), window_(window), shell_(window), services_(services), rules_(rules),
      check_job_(QStringLiteral("updateCheckJob"), JobSlot::OnClose::Leave, this),
      install_job_(QStringLiteral("updateInstallJob"), JobSlot::OnClose::Leave, this) {}

void UpdateChecks::_write_last_update_check() {
    // Stored as a number. _auto_check_app_updates reads it back through toString() and
    // toLongLong(), so a missing or unparsable value counts as 0.
    shell_.settings().setValue(LAST_CHECK_KEY, QDateTime::currentSecsSinceEpoch());
}

void UpdateChecks::_set_button_idle() {
    window_.update_btn->setEnabled(true);
    window_.update_btn->setText(CHECK_TEXT);
}

// Checks only when no check is running and at least AUTO_CHECK_INTERVAL_SECS have passed. A stored
// time 10 seconds old gives an elapsed time of 10, below any larger interval, so the call returns.
void UpdateChecks::_auto_check_app_updates() {
    if (check_job_.running()) {
        return;
    }
    bool ok = false;
    const qint64 last = shell_.settings().value(LAST_CHECK_KEY, 0).toString().trimmed().toLongLong(&ok);
    // With no stored value, last counts as 0 and elapsed is the whole epoch time, so the first run
    // checks.
    const qint64 elapsed = QDateTime::currentSecsSinceEpoch() - (ok ? last : 0);
    // A time stamp from the future (the clock was wrong then) does not hold checks off.
    if (elapsed >= 0 && elapsed < AUTO_CHECK_INTERVAL_SECS) {
        return;
    }
    check_app_updates();
}

// The quiet variant: while the job runs it leaves the button and status line untouched, and it
// speaks up only through the dialog when an update exists.
void UpdateChecks::check_app_updates() {
    if (check_job_.running()) {
        return;
    }
    // A failed automatic check stays silent; the next start tries again.
    check_job_.start([check = services_.app_update_check](
                         const Worker::StatusFn&) { return QVariant::fromValue(check(VERSION)); },
                     QStringLiteral("checking for Quillbrook updates"),
                     {.done =
                          [this](const QVariant& result) {
                              // The time is recorded only inside done, so a failed check does not
                              // put off the next automatic one.
                              _write_last_update_check();
                              const UpdateInfo info = result.value<UpdateInfo>();
                              // When no update is available, there is no dialog and no status
                              // text.
                              if (info.update_available) {
                                  _show_update_dialog(info);
                              }
                          },
                      .finished = [this] { _check_finished(); }});
}

void UpdateChecks::_check_finished() {
    // A download started from the result dialog keeps the button until it ends.
    if (!install_job_.running()) {
        _set_button_idle();
    }
}

void UpdateChecks::_show_update_dialog(const UpdateInfo& info) {
    // Either flag makes the box a warning, with the important title and the extra sentence.
    const bool important = info.minimum_update_required || info.critical;
    // Both version strings are HTML-escaped because the box text is rich text.
    const QString version = info.latest_version.toHtmlEscaped();
    QString text =
        QStringLiteral("<b>Quillbrook %1 is available.</b><br><br>You're currently using version %2.<br><br>")
            .arg(version, VERSION.toHtmlEscaped());
    if (important) {
        text +=
            QStringLiteral("This update is marked as important. Please update as soon as practical.<br><br>");
    }
    // The checksum line appears only when the manifest supplies one; without it,
    // _download_and_install_update refuses to download.
    if (!info.installer_sha256.isEmpty()) {
        text +=
            QStringLiteral("<small>Installer SHA-256: %1</small>").arg(info.installer_sha256.toHtmlEscaped());
    }
    dialogs::Message box;
    box.icon = important ? QMessageBox::Warning : QMessageBox::Information;
    box.title = important ? QStringLiteral("Important Quillbrook update")
                          : QStringLiteral("Quillbrook update available");
    box.text = text;
    box.text_format = Qt::RichText;
    box.buttons = {{DOWNLOAD_AND_INSTALL, QMessageBox::AcceptRole},
                   {QStringLiteral("Release Notes"), QMessageBox::ActionRole},
                   {QStringLiteral("Later"), QMessageBox::RejectRole}};
    // Answers are told apart by button text, so the comparisons below must use the same strings as
    // the buttons.
    const dialogs::Answer answer = dialogs::show_message(shell_.dialog_parent(), box);
    if (answer.text == DOWNLOAD_AND_INSTALL) {
        // Returns before the status update below, so the download's own status text takes over.
        _download_and_install_update(info);
        return;
    }
    if (answer.text == QLatin1String("Release Notes")) {
        // The URL is parsed in StrictMode. After opening it, as after Later, the status line notes
        // the available version.
        desktop::open_url(QUrl(info.release_notes_url, QUrl::StrictMode));
    }
    shell_.show_status(QStringLiteral("Quillbrook %1 is available.").arg(info.latest_version));
}

// The manual check refuses to start while its own job or the loader's rules check is running. It
// then runs the app and rules checks one after the other in a single job, reporting each step on
// the status line.
void UpdateChecks::check_all_updates() {
    if (check_job_.running()) {
        shell_.show_status(QStringLiteral("An update check is already running..."));
        return;
    }
    // window_.loading may be null; without a loader, the rules-check test is skipped.
    if (window_.loading != nullptr && window_.loading->rules_check_running()) {
        shell_.show_status(QStringLiteral("An QBK Export Rules check is already running..."));
        return;
    }
    shell_.show_status(QStringLiteral("Checking Quillbrook and QBK Export Rules updates..."));
    // The button stays disabled until _check_finished, which keeps it busy if a download began in
    // the meantime.
    window_.update_btn->setEnabled(false);
    window_.update_btn->setText(QStringLiteral("Checking..."));

    check_job_.start(
        [app_check = services_.app_update_check,
         rules_check = rules_.rules_check](const Worker::StatusFn& status) {
            CombinedUpdateResult result;
            status(QStringLiteral("Checking Quillbrook application update..."));
            // The two checks run in sequence inside the job, and the status callback names the one
            // in progress.
            result.app = app_check(VERSION);
            status(QStringLiteral("Checking QBK Export Rules..."));
            result.rules = rules_check(VERSION);
            return QVariant::fromValue(result);
        },
        QStringLiteral("checking for Quillbrook and QBK Export Rules updates"),
        {.status = [this](const QString& text) { shell_.show_status(text); },
         .done = [this](const QVariant& result) { _combined_done(result.value<CombinedUpdateResult>()); },
         .failed = [this](const QString& text) { _combined_failed(text); },
         .finished = [this] { _check_finished(); }});
}

void UpdateChecks::_combined_done(const CombinedUpdateResult& result) {
    // Both checks write the same key, so a manual check also holds off the next automatic one.
    _write_last_update_check();
    if (window_.loading != nullptr) {
        // The rules result reaches the loader before the result dialog opens.
        window_.loading->_rules_check_done(result.rules);
    }
    const QString rules = rules_line(result.rules.status, active_rules_version());
    // Example: with no app update and rules version 3 reported as current, the status reads
    // "Quillbrook: v<VERSION> current • QBK Export Rules: v3 current".
    const QString app = result.app.update_available
                            ? QStringLiteral("Quillbrook: v%1 available").arg(result.app.latest_version)
                            : QStringLiteral("Quillbrook: v%1 current").arg(VERSION);
    // The status line first: a download started from the box below then shows its own progress.
    shell_.show_status(app + QStringLiteral(" \u2022 ") + rules);

    dialogs::Message box;
    box.icon = QMessageBox::Information;
    box.title = QStringLiteral("Quillbrook Updates");
    box.text = app + QLatin1Char('\n') + rules;
    box.text_format = Qt::PlainText;
    // Download & Install is offered only when an update exists; otherwise the box keeps the
    // Message default buttons.
    if (result.app.update_available) {
        box.buttons = {{DOWNLOAD_AND_INSTALL, QMessageBox::AcceptRole},
                       {QStringLiteral("Later"), QMessageBox::RejectRole}};
    }
    if (dialogs::show_message(shell_.dialog_parent(), box).text == DOWNLOAD_AND_INSTALL &&
        result.app.update_available) {
        _download_and_install_update(result.app);
    }
}

void UpdateChecks::_combined_failed(const QString& text) {
    // A blank failure text falls back to generic wording in both the dialog and the status line.
    const QString line = first_line(text);
    dialogs::warn(shell_.dialog_parent(), QStringLiteral("Update check unavailable"),
                  line.isEmpty() ? QStringLiteral("The combined update check could not be completed.")
                                 : line);
    shell_.show_status(line.isEmpty() ? QStringLiteral("Update check unavailable.") : line);
}

void UpdateChecks::_download_and_install_update(const UpdateInfo& info) {
    // One download runs at a time; a second request only reports the one already running.
    if (install_job_.running()) {
        shell_.show_status(QStringLiteral("An update installer is already downloading..."));
        return;
    }
    // Refuses before any download when the manifest has no checksum, since the file could not be
    // verified afterwards.
    if (info.installer_sha256.trimmed().isEmpty()) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Automatic install unavailable"),
                      QStringLiteral("The signed update manifest does not include an installer checksum. The "
                                     "update was not downloaded."));
        return;
    }
    shell_.show_status(QStringLiteral("Downloading Quillbrook %1...").arg(info.latest_version));
    // The button shows the download until the job's finished handler restores its idle state.
    window_.update_btn->setEnabled(false);
    window_.update_btn->setText(QStringLiteral("Downloading Update..."));

    install_job_.start(
        [download = services_.installer_download, handover = services_.check_handover,
         info](const Worker::StatusFn& status) {
            const QString installer =
                download(info, VERSION, [&status](const QString& text) { status(text); });
            const PackageHandover checked = handover(installer);
            // The result comes back as a QVariantList in a fixed order (installer path,
            // can_install, reason, command), which the done handler unpacks by index.
            return QVariant(QVariantList{installer, checked.can_install, checked.reason, checked.command});
        },
        QStringLiteral("downloading the Quillbrook update"),
        {.status = [this](const QString& text) { shell_.show_status(text); },
         .done =
             [this, info](const QVariant& result) {
                 const QVariantList items = result.toList();
                 // QList::value() returns a default for a missing index, so a short list reads as
                 // an empty path with can_install false, which leads to the manual-install dialog.
                 _install_done(
                     info, items.value(0).toString(),
                     {items.value(1).toBool(), items.value(2).toString(), items.value(3).toString()});
             },
         .failed = [this](const QString& text) { _install_failed(text); },
         .finished = [this] { _set_button_idle(); }});
}

void UpdateChecks::_install_done(const UpdateInfo& info, const QString& installer,
                                 const PackageHandover& handover) {
    // When the handover rules out a direct install, the user gets the path and the command instead
    // of an Install Now button.
    if (!handover.can_install) {
        _show_manual_install(info, installer, handover);
        return;
    }
    dialogs::Message box;
    box.icon = QMessageBox::Information;
    box.title = QStringLiteral("Update verified");
    const QString next = system_wording::update_next_step();
    box.text = QStringLiteral("Quillbrook %1 has been downloaded and its SHA-256 matches the signed update "
                              "manifest.\n\n")
                   .arg(info.latest_version) +
               next;
    box.buttons = {{QStringLiteral("Install Now"), QMessageBox::AcceptRole},
                   {QStringLiteral("Later"), QMessageBox::RejectRole}};
    // Any answer but Install Now, including closing the box, leaves the verified file in place and
    // only updates the status line.
    if (dialogs::show_message(shell_.dialog_parent(), box).text != QLatin1String("Install Now")) {
        shell_.show_status(
            QStringLiteral("Quillbrook %1 is downloaded and verified.").arg(info.latest_version));
        return;
    }
    // The file waited in a folder of the user's since it was verified: only the bytes that were signed
    // are handed on.
    QString reason;
    try {
        // verify_installer_file reports a mismatch by throwing Error, and its message becomes the
        // reason shown in the error dialog.
        verify_installer_file(installer, info.installer_sha256);
    } catch (const Error& error) {
        reason = error.message();
    }
    // Short-circuit: start_installer runs only when verification left reason empty. A false return
    // also shows the error dialog, with reason.
    if (!reason.isEmpty() || !services_.start_installer(installer, reason)) {
        shell_.show_error(QStringLiteral("Could not start update installer"), reason);
        return;
    }
    shell_.show_status(system_wording::installer_started_status(info.latest_version));
    // An installer that replaces the running program needs it gone; a software installer may take its
    // time, or not install at all, and the program stays open.
    if (system_wording::installer_replaces_program()) {
        // The quit is queued on a timer whose context is this object, so it is dropped if this
        // object is destroyed first, and it runs only after the current handler returns.
        QTimer::singleShot(250, this, [this] { services_.quit_application(); });
    }
}

// Reached when the handover rules out a direct install. The handover's reason goes in the main
// text; the installer path with native separators and the handover's command go in the detail
// text.
void UpdateChecks::_show_manual_install(const UpdateInfo& info, const QString& installer,
                                        const PackageHandover& handover) {
    dialogs::Message box;
    box.icon = QMessageBox::Information;
    box.title = QStringLiteral("Update downloaded");
    box.text = QStringLiteral("Quillbrook %1 has been downloaded and its SHA-256 matches the signed update "
                              "manifest.\n\n%2")
                   .arg(info.latest_version, handover.reason);
    box.informative_text = QStringLiteral("The verified package is %1\n\nTo install it, run: %2")
                               .arg(QDir::toNativeSeparators(installer), handover.command);
    dialogs::show_message(shell_.dialog_parent(), box);
    shell_.show_status(QStringLiteral("Quillbrook %1 is downloaded and verified.").arg(info.latest_version));
}

// Mirrors _combined_failed for the download job, with wording specific to the download.
void UpdateChecks::_install_failed(const QString& text) {
    const QString line = first_line(text);
    dialogs::warn(shell_.dialog_parent(), QStringLiteral("Update download failed"),
                  line.isEmpty() ? QStringLiteral("The update installer could not be downloaded or verified.")
                                 : line);
    shell_.show_status(line.isEmpty() ? QStringLiteral("Update download failed.") : line);
}

} // namespace qb
