#include "ui/update_checks.h"

#include "common/error.h"
#include "compat/rules_manifest.h"
#include "ui/app_info.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "update/app_update.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#ifdef _WIN32
#include <QProcess>
#endif

namespace qb {
namespace {

const QString CHECK_TEXT = QStringLiteral("Check for Updates");
const QString DOWNLOAD_AND_INSTALL = QStringLiteral("Download & Install");
const QString LAST_CHECK_KEY = QStringLiteral("last_update_check");

// The first line of a failed job's text, trimmed.
QString first_line(const QString& text) {
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

int active_rules_version() {
    try {
        return current_rules_info().rules_version;
    } catch (const std::exception&) {
        return 1;
    }
}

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

bool start_installer_with_desktop(const QString& installer, QString& reason) {
#ifdef _WIN32
    // The installer runs as a process of its own; this one is about to quit.
    if (QProcess::startDetached(installer, {})) {
        return true;
    }
    reason = QStringLiteral("Windows could not start %1.").arg(QDir::toNativeSeparators(installer));
    return false;
#else
    // A Debian package goes to the desktop's handler for packages (the software installer), which asks
    // for the user's consent and installs it; it is never executed by us.
    if (desktop::open_path(installer)) {
        return true;
    }
    reason = QStringLiteral("The desktop could not open the verified package %1.\n\nInstall it with your "
                            "software installer, or run: sudo apt install \"%1\"")
                 .arg(installer);
    return false;
#endif
}

} // namespace

UpdateChecks::UpdateChecks(MainWindow& window)
    : QObject(&window),
      app_update_check([](const QString& version) { return check_for_app_update(version); }),
      installer_download([](const UpdateInfo& info, const QString& version,
                            const std::function<void(const QString&)>& status) {
          return download_verified_installer(info, version, status);
      }),
      check_handover([](const QString& installer) {
#ifdef _WIN32
          Q_UNUSED(installer);
          return PackageHandover{true, {}, {}};
#else
          return check_package_handover(installer, QCoreApplication::applicationFilePath());
#endif
      }),
      start_installer(start_installer_with_desktop), quit_application([] { QCoreApplication::quit(); }),
      window_(window) {
}

void UpdateChecks::_write_last_update_check() {
    window_.settings.setValue(LAST_CHECK_KEY, QDateTime::currentSecsSinceEpoch());
}

void UpdateChecks::_set_button_idle() {
    window_.update_btn->setEnabled(true);
    window_.update_btn->setText(CHECK_TEXT);
}

void UpdateChecks::_auto_check_app_updates() {
    if (running(window_.update_worker)) {
        return;
    }
    bool ok = false;
    const qint64 last = window_.settings.value(LAST_CHECK_KEY, 0).toString().trimmed().toLongLong(&ok);
    const qint64 elapsed = QDateTime::currentSecsSinceEpoch() - (ok ? last : 0);
    // A time stamp from the future (the clock was wrong then) does not hold checks off.
    if (elapsed >= 0 && elapsed < AUTO_CHECK_INTERVAL_SECS) {
        return;
    }
    check_app_updates();
}

void UpdateChecks::check_app_updates() {
    if (running(window_.update_worker)) {
        return;
    }
    // A failed automatic check stays silent; the next start tries again.
    start_job(
        window_.update_worker, &window_, this,
        [check = app_update_check](const Worker::StatusFn&) { return QVariant::fromValue(check(VERSION)); },
        QStringLiteral("checking for Quillbrook updates"),
        {.done =
             [this](const QVariant& result) {
                 _write_last_update_check();
                 const UpdateInfo info = result.value<UpdateInfo>();
                 if (info.update_available) {
                     _show_update_dialog(info);
                 }
             },
         .finished = [this] { _check_finished(); }});
}

void UpdateChecks::_check_finished() {
    // A download started from the result dialog keeps the button until it ends.
    if (!running(window_.update_install_worker)) {
        _set_button_idle();
    }
}

void UpdateChecks::_show_update_dialog(const UpdateInfo& info) {
    const bool important = info.minimum_update_required || info.critical;
    const QString version = info.latest_version.toHtmlEscaped();
    QString text =
        QStringLiteral("<b>Quillbrook %1 is available.</b><br><br>You're currently using version %2.<br><br>")
            .arg(version, VERSION.toHtmlEscaped());
    if (important) {
        text +=
            QStringLiteral("This update is marked as important. Please update as soon as practical.<br><br>");
    }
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
    const dialogs::Answer answer = dialogs::show_message(&window_, box);
    if (answer.text == DOWNLOAD_AND_INSTALL) {
        _download_and_install_update(info);
        return;
    }
    if (answer.text == QLatin1String("Release Notes")) {
        desktop::open_url(QUrl(info.release_notes_url, QUrl::StrictMode));
    }
    window_.status->setText(QStringLiteral("Quillbrook %1 is available.").arg(info.latest_version));
}

void UpdateChecks::check_all_updates() {
    if (running(window_.update_worker)) {
        window_.status->setText(QStringLiteral("An update check is already running..."));
        return;
    }
    if (running(window_.rules_check_worker)) {
        window_.status->setText(QStringLiteral("An QBK Export Rules check is already running..."));
        return;
    }
    window_.status->setText(QStringLiteral("Checking Quillbrook and QBK Export Rules updates..."));
    window_.update_btn->setEnabled(false);
    window_.update_btn->setText(QStringLiteral("Checking..."));

    std::function<RulesUpdateResult(const QString&)> rules_check =
        window_.loading != nullptr ? window_.loading->rules_check
                                   : [](const QString& version) { return check_for_rule_updates(version); };
    start_job(
        window_.update_worker, &window_, this,
        [app_check = app_update_check, rules_check](const Worker::StatusFn& status) {
            CombinedUpdateResult result;
            status(QStringLiteral("Checking Quillbrook application update..."));
            result.app = app_check(VERSION);
            status(QStringLiteral("Checking QBK Export Rules..."));
            result.rules = rules_check(VERSION);
            return QVariant::fromValue(result);
        },
        QStringLiteral("checking for Quillbrook and QBK Export Rules updates"),
        {.status = [this](const QString& text) { window_.status->setText(text); },
         .done = [this](const QVariant& result) { _combined_done(result.value<CombinedUpdateResult>()); },
         .failed = [this](const QString& text) { _combined_failed(text); },
         .finished = [this] { _check_finished(); }});
}

void UpdateChecks::_combined_done(const CombinedUpdateResult& result) {
    _write_last_update_check();
    if (window_.loading != nullptr) {
        window_.loading->_rules_check_done(result.rules);
    }
    const QString rules = rules_line(result.rules.status, active_rules_version());
    const QString app = result.app.update_available
                            ? QStringLiteral("Quillbrook: v%1 available").arg(result.app.latest_version)
                            : QStringLiteral("Quillbrook: v%1 current").arg(VERSION);
    // The status line first: a download started from the box below then shows its own progress.
    window_.status->setText(app + QStringLiteral(" \u2022 ") + rules);

    dialogs::Message box;
    box.icon = QMessageBox::Information;
    box.title = QStringLiteral("Quillbrook Updates");
    box.text = app + QLatin1Char('\n') + rules;
    box.text_format = Qt::PlainText;
    if (result.app.update_available) {
        box.buttons = {{DOWNLOAD_AND_INSTALL, QMessageBox::AcceptRole},
                       {QStringLiteral("Later"), QMessageBox::RejectRole}};
    }
    if (dialogs::show_message(&window_, box).text == DOWNLOAD_AND_INSTALL && result.app.update_available) {
        _download_and_install_update(result.app);
    }
}

void UpdateChecks::_combined_failed(const QString& text) {
    const QString line = first_line(text);
    dialogs::warn(&window_, QStringLiteral("Update check unavailable"),
                  line.isEmpty() ? QStringLiteral("The combined update check could not be completed.")
                                 : line);
    window_.status->setText(line.isEmpty() ? QStringLiteral("Update check unavailable.") : line);
}

void UpdateChecks::_download_and_install_update(const UpdateInfo& info) {
    if (running(window_.update_install_worker)) {
        window_.status->setText(QStringLiteral("An update installer is already downloading..."));
        return;
    }
    if (info.installer_sha256.trimmed().isEmpty()) {
        dialogs::warn(&window_, QStringLiteral("Automatic install unavailable"),
                      QStringLiteral("The signed update manifest does not include an installer checksum. The "
                                     "update was not downloaded."));
        return;
    }
    window_.status->setText(QStringLiteral("Downloading Quillbrook %1...").arg(info.latest_version));
    window_.update_btn->setEnabled(false);
    window_.update_btn->setText(QStringLiteral("Downloading Update..."));

    start_job(
        window_.update_install_worker, &window_, this,
        [download = installer_download, handover = check_handover, info](const Worker::StatusFn& status) {
            const QString installer =
                download(info, VERSION, [&status](const QString& text) { status(text); });
            const PackageHandover checked = handover(installer);
            return QVariant(QVariantList{installer, checked.can_install, checked.reason, checked.command});
        },
        QStringLiteral("downloading the Quillbrook update"),
        {.status = [this](const QString& text) { window_.status->setText(text); },
         .done =
             [this, info](const QVariant& result) {
                 const QVariantList items = result.toList();
                 _install_done(
                     info, items.value(0).toString(),
                     {items.value(1).toBool(), items.value(2).toString(), items.value(3).toString()});
             },
         .failed = [this](const QString& text) { _install_failed(text); },
         .finished = [this] { _set_button_idle(); }});
}

void UpdateChecks::_install_done(const UpdateInfo& info, const QString& installer,
                                 const PackageHandover& handover) {
    if (!handover.can_install) {
        _show_manual_install(info, installer, handover);
        return;
    }
    dialogs::Message box;
    box.icon = QMessageBox::Information;
    box.title = QStringLiteral("Update verified");
#ifdef _WIN32
    const QString next = QStringLiteral("Quillbrook will close and the verified installer will open.");
#else
    const QString next = QStringLiteral("The verified package will open in your software installer. Restart "
                                        "Quillbrook once it is installed.");
#endif
    box.text = QStringLiteral("Quillbrook %1 has been downloaded and its SHA-256 matches the signed update "
                              "manifest.\n\n")
                   .arg(info.latest_version) +
               next;
    box.buttons = {{QStringLiteral("Install Now"), QMessageBox::AcceptRole},
                   {QStringLiteral("Later"), QMessageBox::RejectRole}};
    if (dialogs::show_message(&window_, box).text != QLatin1String("Install Now")) {
        window_.status->setText(
            QStringLiteral("Quillbrook %1 is downloaded and verified.").arg(info.latest_version));
        return;
    }
    // The file waited in a folder of the user's since it was verified: only the bytes that were signed
    // are handed on.
    QString reason;
    try {
        verify_installer_file(installer, info.installer_sha256);
    } catch (const Error& error) {
        reason = error.message();
    }
    if (!reason.isEmpty() || !start_installer(installer, reason)) {
        window_._show_error(QStringLiteral("Could not start update installer"), reason);
        return;
    }
#ifdef _WIN32
    window_.status->setText(QStringLiteral("Starting verified Quillbrook installer..."));
    QTimer::singleShot(250, this, [this] { quit_application(); });
#else
    // A software installer may take its time, or not install at all: the program stays open.
    window_.status->setText(QStringLiteral("The verified Quillbrook %1 package was handed to your software "
                                           "installer.")
                                .arg(info.latest_version));
#endif
}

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
    dialogs::show_message(&window_, box);
    window_.status->setText(
        QStringLiteral("Quillbrook %1 is downloaded and verified.").arg(info.latest_version));
}

void UpdateChecks::_install_failed(const QString& text) {
    const QString line = first_line(text);
    dialogs::warn(&window_, QStringLiteral("Update download failed"),
                  line.isEmpty() ? QStringLiteral("The update installer could not be downloaded or verified.")
                                 : line);
    window_.status->setText(line.isEmpty() ? QStringLiteral("Update download failed.") : line);
}

} // namespace qb
