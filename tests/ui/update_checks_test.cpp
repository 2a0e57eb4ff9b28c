/*
 * Tests the main window's update checks from start to finish against a local update service: the
 * weekly automatic check, the combined application-and-rules check behind the button, the update
 * dialog, the download with its verification, and the hand-over of the package. The fixture points
 * each window update service at a lambda that goes through a fixture member (app_check,
 * rules_check, handover, before_handover), so a test can swap any of them before it starts a
 * check. Every download first takes a permit from download_gate, which lets a test stop a download
 * at its start and look at the busy state. ScriptedDialogs records each message box and answers it
 * from the answers a test queued beforehand, and RecordedDesktop records each URL the program asks
 * to open. settle waits until both the check job and the install job are idle, and a test needs
 * that before it asserts on any result.
 */
#include "compat/rules_manifest.h"
#include "support/update_server.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/update_checks.h"
#include "ui_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <atomic>
#include <memory>

namespace qb {
namespace {

using dialogs::ScriptedDialogs;
using test::UiTest;
using test::UpdateService;
using test::wait_until;
using Json = nlohmann::ordered_json;

// The file name a download keeps, which is the last segment of the server path below;
// installer_path joins it to the update cache folder.
const QString INSTALLER_NAME = QStringLiteral("Quillbrook-1.1.0-amd64.deb");
const QByteArray INSTALLER_PATH = "/files/Quillbrook-1.1.0-amd64.deb";

class UpdateChecksTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The service keeps its files under the test's home, so each test starts with an empty
        // update cache.
        service = std::make_unique<UpdateService>(home);
        // Without this the server would have no installer to send, and a Download & Install would
        // fail.
        service->serve_installer(INSTALLER_PATH, test::sample_installer());
        // The config is copied, so the lambdas below keep this snapshot: changing service->config
        // later does not reach them, and a test has to replace app_check, as the offline test
        // does.
        const UpdateConfig config = service->config;
        app_check = [config](const QString& version) { return check_for_app_update(version, config); };
        // The gate starts with no permits, so downloads are let through here and each test that
        // wants them to wait calls hold_downloads.
        let_downloads_go();
        WindowServices services = test::services();
        // No backup scan: its status texts would mix with the ones checked here.
        services.backups.scan = [](const StatusCallback&) { return std::vector<BackupInfo>{}; };
        // The call goes through this, so whatever app_check holds at the moment the check runs is
        // what gets called.
        services.updates.app_update_check = [this](const QString& version) { return app_check(version); };
        services.updates.installer_download = [config, this](const UpdateInfo& info, const QString& version,
                                                             const StatusCallback& status) {
            // Blocks here while the gate has no permits, before any request is sent.
            download_gate.acquire();
            return download_verified_installer(info, version, status, config);
        };
        // A program installed from its package, on the package's architecture, unless a test says not.
        services.updates.check_handover = [this](const QString& installer) {
            // The hook runs before the hand-over result is returned, so anything it does to the
            // file happens after the download was verified but before the file is handed on.
            if (before_handover) {
                before_handover(installer);
            }
            // Copied out by value, so a test may reassign handover between runs.
            return handover;
        };
        // Counts quit requests, so the test process never exits.
        services.updates.quit_application = [this] { ++quits; };
        services.export_.rules_check = [this](const QString& version) { return rules_check(version); };
        // The window is built only after every service is filled in. From here on its own timer
        // may start an automatic check.
        window = std::make_unique<MainWindow>(services);
        checks = window->update_checks;
        // ASSERT in SetUp ends the test at once, so the tests never dereference a null checks.
        ASSERT_NE(checks, nullptr);
    }
    void TearDown() override {
        // A download still held at the gate would keep its job busy, and the wait below would then
        // run into its limit.
        let_downloads_go();
        // No job may still be running when the window it reports to is destroyed.
        EXPECT_TRUE(wait_until([&] {
            return !test::job(*window, "updateCheckJob").busy() &&
                   !test::job(*window, "updateInstallJob").busy();
        }));
        window.reset();
        UiTest::TearDown();
    }

    // Downloads wait at their start until let go.
    void hold_downloads() { download_gate.acquire(download_gate.available()); }
    // One release covers every download a test starts. SetUp and TearDown both call it.
    void let_downloads_go() { download_gate.release(1000); }
    // The value is stored as given, so a test can also store a string or any other value that does
    // not read as a time. Times are seconds since the epoch.
    void set_last_check(const QVariant& value) {
        window->settings().setValue(QStringLiteral("last_update_check"), value);
    }
    QVariant last_check() const { return window->settings().value(QStringLiteral("last_update_check")); }
    bool idle() const {
        return !test::job(*window, "updateCheckJob").busy() && !test::job(*window, "updateInstallJob").busy();
    }
    QString installer_path() const { return update_cache_folder() + QLatin1Char('/') + INSTALLER_NAME; }
    // Waits for the check (and a download it started) to end.
    void settle() {
        // ASSERT ends the test if the jobs are still busy when the limit runs out, so no later
        // check reads half-finished state.
        ASSERT_TRUE(wait_until([&] { return idle(); }, 20000));
    }
    // Publishes the usual manifest and reads it as the check would.
    UpdateInfo published_update() {
        service->publish(UpdateService::manifest());
        // Runs the check outside the window from version 1.0.0, which gives a test an UpdateInfo
        // to pass straight to _download_and_install_update.
        return check_for_app_update(QStringLiteral("1.0.0"), service->config);
    }
    void expect_button_idle() const {
        EXPECT_EQ(window->update_btn->text(), QStringLiteral("Check for Updates"));
        EXPECT_TRUE(window->update_btn->isEnabled());
    }

    ScriptedDialogs dialogs;
    desktop::RecordedDesktop desktop;
    std::unique_ptr<UpdateService> service;
    std::unique_ptr<MainWindow> window;
    UpdateChecks* checks = nullptr;
    // QSemaphore starts with zero permits.
    QSemaphore download_gate;
    // Atomic because it is bumped inside rules_check, which the window's jobs call.
    std::atomic<int> rules_checks{0};
    // Fed to test::rules_result by the default rules_check; each case sets it.
    QString rules_status = QStringLiteral("current");
    int quits = 0;
    // What the window's application-update check and rules check do; a test may swap either before it
    // starts a check.
    std::function<UpdateInfo(const QString&)> app_check;
    std::function<RulesUpdateResult(const QString&)> rules_check = [this](const QString&) {
        ++rules_checks;
        return test::rules_result(rules_status);
    };
    // Installable, no reason, and the install command: the hand-over result a test gets unless it
    // assigns its own.
    PackageHandover handover{true, {}, QStringLiteral("sudo apt install \"x.deb\"")};
    // Empty unless a test sets it; SetUp checks for that before calling it.
    std::function<void(const QString&)> before_handover;
};

TEST_F(UpdateChecksTest, AutomaticCheckRunsOnlyWhenAWeekHasPassed) {
    Json current = UpdateService::manifest();
    // Equal to the running version, so a check finds no update and shows nothing.
    current["latest_version"] = "1.0.0";
    service->publish(current);
    // Due at start-up: the window's own timer runs it.
    set_last_check(0);
    // Exactly one manifest request: the window's timer ran one check and no more.
    ASSERT_TRUE(wait_until([&] { return service->server->count("/updates/linux.json") == 1 && idle(); }));
    EXPECT_GT(last_check().toLongLong(), 0);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        const char* what;
        QVariant last;
        bool runs;
    };
    // A check runs unless the stored value reads as a time less than AUTO_CHECK_INTERVAL_SECS in
    // the past. "just under a week" is interval − 60 seconds ago, so it does not run. "a week ago"
    // is exactly the interval, so the boundary counts as due. A time in the future counts as due,
    // not as recent.
    const Case cases[] = {
        {"100 seconds ago", now - 100, false},
        {"just under a week", now - UpdateChecks::AUTO_CHECK_INTERVAL_SECS + 60, false},
        {"a week ago", now - UpdateChecks::AUTO_CHECK_INTERVAL_SECS, true},
        {"never", QVariant(), true},
        {"unreadable", QStringLiteral("yesterday"), true},
        {"in the future", now + 30 * 86400, true},
    };
    for (const Case& c : cases) {
        if (c.last.isValid()) {
            set_last_check(c.last);
        } else {
            // An invalid QVariant stands for "never", so the key is removed instead of storing an
            // empty value.
            window->settings().remove(QStringLiteral("last_update_check"));
        }
        const QString status_before = window->status->text();
        const int requests_before = service->server->count("/updates/linux.json");
        checks->_auto_check_app_updates();
        // Read right after the call returns, so a due check must already have started its job by
        // then.
        EXPECT_EQ(test::job(*window, "updateCheckJob").busy(), c.runs) << c.what;
        settle();
        EXPECT_EQ(service->server->count("/updates/linux.json") - requests_before, c.runs ? 1 : 0) << c.what;
        if (c.runs) {
            // The check writes the time only after it succeeds, and that time is at least the now
            // taken before the loop.
            EXPECT_GE(last_check().toLongLong(), now) << c.what << ": written after a successful check";
        } else {
            // A check that did not run leaves the stored value exactly as it was, unreadable
            // strings and future times included.
            EXPECT_EQ(last_check(), c.last) << c.what;
        }
        // No update: nothing is shown at all, and the button never changed.
        EXPECT_TRUE(dialogs.messages().empty()) << c.what;
        EXPECT_EQ(window->status->text(), status_before) << c.what;
        expect_button_idle();
    }
}

TEST_F(UpdateChecksTest, AutomaticCheckWithoutNetworkStaysSilentAndTriesAgainNextTime) {
    // Nothing listens on port 1, so every request fails to connect.
    service->config.loopback_port = 1; // nobody listens there
    const UpdateConfig offline = service->config;
    // The lambda SetUp made still holds the old config, so app_check has to be replaced to use the
    // offline copy.
    app_check = [offline](const QString& version) { return check_for_app_update(version, offline); };
    // Long past, so the check is due.
    set_last_check(1000);
    checks->_auto_check_app_updates();
    settle();
    // A failed automatic check shows no dialog at all.
    EXPECT_TRUE(dialogs.messages().empty());
    // The time is not written after a failure, so the next start-up finds the check still due and
    // tries again.
    EXPECT_EQ(last_check().toLongLong(), 1000);
    expect_button_idle();
}

TEST_F(UpdateChecksTest, UpdateDialogSaysWhetherTheUpdateIsImportant) {
    set_last_check(0);
    struct Case {
        const char* what;
        bool critical;
        const char* minimum;
        bool digest;
        const char* answer;
    };
    // An update is important when it is critical or when its minimum supported version is above
    // 1.0.0. The third case, 1.0.1, is important though not critical, and it also has no digest,
    // so its dialog has no SHA-256 line.
    const Case cases[] = {
        {"plain", false, "1.0.0", true, "Later"},
        {"critical", true, "1.0.0", true, "Release Notes"},
        {"minimum above ours", false, "1.0.1", false, "Later"},
    };
    for (const Case& c : cases) {
        Json manifest = UpdateService::manifest();
        manifest["critical"] = c.critical;
        manifest["minimum_supported_version"] = c.minimum;
        if (!c.digest) {
            manifest.erase("installer_sha256");
        }
        service->publish(manifest);
        const std::size_t before = dialogs.messages().size();
        const qsizetype opened_before = desktop.opened().size();
        // Queued before the check starts, because the dialog opens on its own once the check
        // finishes.
        dialogs.answer(QString::fromUtf8(c.answer));
        // check_app_updates shows the dialog for the application alone, with three buttons, not
        // the combined summary.
        checks->check_app_updates();
        settle();
        ASSERT_EQ(dialogs.messages().size(), before + 1) << c.what;
        const dialogs::Message& box = dialogs.messages().back();
        const bool important = c.critical || QByteArray(c.minimum) != "1.0.0";
        EXPECT_EQ(box.title, important ? QStringLiteral("Important Quillbrook update")
                                       : QStringLiteral("Quillbrook update available"))
            << c.what;
        EXPECT_EQ(box.icon, important ? QMessageBox::Warning : QMessageBox::Information) << c.what;
        // Rich text, so the <b> and <br> tags are rendered instead of shown as text.
        EXPECT_EQ(box.text_format, Qt::RichText);
        QString expected = QStringLiteral(
            "<b>Quillbrook 1.1.0 is available.</b><br><br>You're currently using version 1.0.0.<br><br>");
        if (important) {
            expected += QStringLiteral(
                "This update is marked as important. Please update as soon as practical.<br><br>");
        }
        if (c.digest) {
            // The digest line appears only when the manifest carries installer_sha256, and it
            // shows the manifest's value exactly.
            expected += QStringLiteral("<small>Installer SHA-256: %1</small>")
                            .arg(QString::fromStdString(manifest["installer_sha256"].get<std::string>()));
        }
        EXPECT_EQ(box.text, expected) << c.what;
        ASSERT_EQ(box.buttons.size(), 3U);
        EXPECT_EQ(box.buttons[0].text, QStringLiteral("Download & Install"));
        EXPECT_EQ(box.buttons[0].role, QMessageBox::AcceptRole);
        EXPECT_EQ(box.buttons[1].text, QStringLiteral("Release Notes"));
        EXPECT_EQ(box.buttons[1].role, QMessageBox::ActionRole);
        EXPECT_EQ(box.buttons[2].text, QStringLiteral("Later"));
        EXPECT_EQ(box.buttons[2].role, QMessageBox::RejectRole);

        EXPECT_EQ(window->status->text(), QStringLiteral("Quillbrook 1.1.0 is available.")) << c.what;
        if (QByteArray(c.answer) == "Release Notes") {
            // "Release Notes" opens the release page of the new version, with the language as a
            // query parameter.
            ASSERT_EQ(desktop.opened().size(), opened_before + 1);
            EXPECT_EQ(desktop.opened().back(),
                      QUrl(QStringLiteral("https://www.updates.test/releases/1.1.0?lang=en")));
        } else {
            EXPECT_EQ(desktop.opened().size(), opened_before) << c.what;
        }
        // None of the answers is "Download & Install", so the cache must stay without an
        // installer.
        EXPECT_FALSE(QFileInfo::exists(installer_path())) << "nothing is downloaded unless asked";
    }
}

TEST_F(UpdateChecksTest, CombinedCheckReportsBothLines) {
    // The rules lines quote the version of the rules now in use, whatever the outcome of the rules
    // check.
    const int rules = current_rules_info().rules_version;
    struct Case {
        const char* rules_status;
        bool app_update;
        QString rules_line;
    };
    // Only the "updated" case also has an application update. An empty status gives the same line
    // as "current".
    const Case cases[] = {
        {"updated", true, QStringLiteral("QBK Export Rules: v%1 updated and verified").arg(rules)},
        {"app_update_required", false,
         QStringLiteral("QBK Export Rules: current v%1; newer rules require an app update").arg(rules)},
        {"unavailable", false,
         QStringLiteral("QBK Export Rules: using current v%1; online update unavailable").arg(rules)},
        {"current", false, QStringLiteral("QBK Export Rules: v%1 current").arg(rules)},
        {"", false, QStringLiteral("QBK Export Rules: v%1 current").arg(rules)},
    };
    QLabel* rules_box = window->export_page->rules_status_label;
    for (const Case& c : cases) {
        Json manifest = UpdateService::manifest();
        // "1.0.0" equals the running version, so no application update is found.
        manifest["latest_version"] = c.app_update ? "1.1.0" : "1.0.0";
        service->publish(manifest);
        rules_status = QString::fromUtf8(c.rules_status);
        // A marker text: if it is still there afterwards, the rules result never reached the
        // Export page.
        rules_box->setText(QStringLiteral("untouched"));
        set_last_check(0);
        // Used only by the two-button box of the case with an application update; the other boxes
        // have just OK.
        dialogs.answer(QStringLiteral("Later"));

        window->update_btn->click();
        // The button changes inside click(), before any work ends.
        EXPECT_EQ(window->update_btn->text(), QStringLiteral("Checking..."));
        EXPECT_FALSE(window->update_btn->isEnabled());
        settle();

        const QString app_line = c.app_update ? QStringLiteral("Quillbrook: v1.1.0 available")
                                              : QStringLiteral("Quillbrook: v1.0.0 current");
        ASSERT_FALSE(dialogs.messages().empty());
        const dialogs::Message& box = dialogs.messages().back();
        EXPECT_EQ(box.title, QStringLiteral("Quillbrook Updates")) << c.rules_status;
        EXPECT_EQ(box.icon, QMessageBox::Information);
        // The dialog joins the application line and the rules line with a newline. The status bar
        // below joins them with " • ".
        EXPECT_EQ(box.text, app_line + QLatin1Char('\n') + c.rules_line) << c.rules_status;
        if (c.app_update) {
            // The combined box offers two buttons, with no "Release Notes" as in the dialog for
            // the application alone.
            ASSERT_EQ(box.buttons.size(), 2U);
            EXPECT_EQ(box.buttons[0].text, QStringLiteral("Download & Install"));
            EXPECT_EQ(box.buttons[1].text, QStringLiteral("Later"));
        } else {
            // No recorded buttons means the box had only its default OK.
            EXPECT_TRUE(box.buttons.empty()) << "a single OK";
        }
        EXPECT_EQ(window->status->text(), app_line + QStringLiteral(" \u2022 ") + c.rules_line)
            << c.rules_status;
        EXPECT_NE(rules_box->text(), QStringLiteral("untouched"))
            << "the rules result went to the Export page";
        EXPECT_GT(last_check().toLongLong(), 0);
        expect_button_idle();
    }
}

TEST_F(UpdateChecksTest, FailedApplicationCheckShowsOnlyTheWarning) {
    // A 404 for the manifest is reported as a service that is not published yet.
    service->server->set_response("/updates/linux.json", [] {
        test::CannedResponse response;
        response.status = 404;
        return response;
    }());
    QLabel* rules_box = window->export_page->rules_status_label;
    const QString rules_before = rules_box->text();
    // Kept after the failure even though the button started the check.
    set_last_check(5);
    window->update_btn->click();
    settle();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Update check unavailable"));
    EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs.messages()[0].text,
              QStringLiteral("The Quillbrook update service is not published yet."));
    EXPECT_EQ(window->status->text(), QStringLiteral("The Quillbrook update service is not published yet."));
    // The rules check starts only after the application check has succeeded.
    EXPECT_EQ(rules_checks, 0) << "no rules check after the application check failed";
    EXPECT_EQ(rules_box->text(), rules_before);
    EXPECT_EQ(last_check().toLongLong(), 5);
    expect_button_idle();
}

TEST_F(UpdateChecksTest, ASecondPressWhileCheckingOnlySaysSo) {
    service->publish(UpdateService::manifest());
    QSemaphore hold;
    const UpdateConfig config = service->config;
    // hold starts with no permits, so the check blocks inside its job until the test releases it.
    app_check = [config, &hold](const QString& version) {
        hold.acquire();
        return check_for_app_update(version, config);
    };
    window->update_btn->click();
    // The job is busy as soon as click() returns.
    ASSERT_TRUE(test::job(*window, "updateCheckJob").busy());
    EXPECT_TRUE(wait_until([&] {
        return window->status->text() == QStringLiteral("Checking Quillbrook application update...");
    }));
    // The button is disabled while it checks; a second press that gets through is only told so.
    checks->check_all_updates();
    EXPECT_EQ(window->status->text(), QStringLiteral("An update check is already running..."));
    // The automatic check is refused in the same way and with the same text.
    checks->_auto_check_app_updates();
    EXPECT_EQ(window->status->text(), QStringLiteral("An update check is already running..."));
    hold.release();
    settle();
    EXPECT_EQ(dialogs.messages().size(), 1U) << "one check, one result";
    // The refused presses sent no requests: the one check made the only manifest request.
    EXPECT_EQ(service->server->count("/updates/linux.json"), 1);

    // A rules check of the Export page running: the combined check does not start a second one.
    QSemaphore rules_hold;
    // Blocks the Export page's rules check the same way as hold did.
    rules_check = [&rules_hold](const QString&) {
        rules_hold.acquire();
        return RulesUpdateResult{QStringLiteral("current")};
    };
    // Starts the Export page's own rules check, in rulesCheckJob, apart from the combined check.
    window->loading->check_ios_rules(false);
    ASSERT_TRUE(test::job(*window, "rulesCheckJob").busy());
    checks->check_all_updates();
    // The combined check refuses to start while any rules check is running, even one the Export
    // page started.
    EXPECT_EQ(window->status->text(), QStringLiteral("An QBK Export Rules check is already running..."));
    EXPECT_FALSE(test::job(*window, "updateCheckJob").busy());
    rules_hold.release();
    // TearDown waits only for the two update jobs, and the lambda uses the local rules_hold by
    // reference, so this job must end before the test returns.
    EXPECT_TRUE(wait_until([&] { return !test::job(*window, "rulesCheckJob").busy(); }));
}

TEST_F(UpdateChecksTest, DownloadThenLaterKeepsTheInstallerAndTheNextDownloadReplacesIt) {
    service->publish(UpdateService::manifest());
    hold_downloads();
    // The first answer is for the update dialog, the second for the "Update verified" box that
    // follows the download.
    dialogs.answer(QStringLiteral("Download & Install"));
    dialogs.answer(QStringLiteral("Later"));
    window->update_btn->click();
    // The check ends while its download waits: the button shows the download.
    ASSERT_TRUE(wait_until([&] {
        return !test::job(*window, "updateCheckJob").busy() && test::job(*window, "updateInstallJob").busy();
    }));
    EXPECT_EQ(window->update_btn->text(), QStringLiteral("Downloading Update..."));
    EXPECT_FALSE(window->update_btn->isEnabled());
    EXPECT_EQ(window->status->text(), QStringLiteral("Downloading Quillbrook 1.1.0..."));
    let_downloads_go();
    settle();

    // The update dialog and then the verified box, and no other message.
    ASSERT_EQ(dialogs.messages().size(), 2U);
    const dialogs::Message& verified = dialogs.messages()[1];
    EXPECT_EQ(verified.title, QStringLiteral("Update verified"));
    EXPECT_EQ(verified.text,
              QStringLiteral("Quillbrook 1.1.0 has been downloaded and its SHA-256 matches the signed "
                             "update manifest.\n\nThe verified package will open in your software installer. "
                             "Restart Quillbrook once it is installed."));
    ASSERT_EQ(verified.buttons.size(), 2U);
    EXPECT_EQ(verified.buttons[0].text, QStringLiteral("Install Now"));
    EXPECT_EQ(verified.buttons[1].text, QStringLiteral("Later"));
    EXPECT_EQ(window->status->text(), QStringLiteral("Quillbrook 1.1.0 is downloaded and verified."));
    // "Later" keeps the verified installer in the cache with the bytes the server sent.
    EXPECT_EQ(test::read_file(installer_path()), test::sample_installer());
    EXPECT_TRUE(desktop.opened().isEmpty()) << "not started";
    EXPECT_EQ(quits, 0);
    expect_button_idle();

    // The next "Download & Install" fetches it again and replaces the kept one.
    test::write_file(installer_path(), "stale copy");
    dialogs.answer(QStringLiteral("Later"));
    // Starts a download directly, with a fresh check result, and skips the update dialog.
    checks->_download_and_install_update(check_for_app_update(QStringLiteral("1.0.0"), service->config));
    settle();
    // The second download sent a new request, a second one in all, instead of trusting the kept
    // file, and its bytes replaced the stale copy.
    EXPECT_EQ(service->server->count(INSTALLER_PATH), 2);
    EXPECT_EQ(test::read_file(installer_path()), test::sample_installer());
}

// On Linux "Install Now" hands the verified package to the desktop's software installer and the program
// stays open: an installer may take its time, or a desktop may have none.
TEST_F(UpdateChecksTest, InstallNowHandsThePackageToTheDesktopAndStaysOpen) {
    const UpdateInfo info = published_update();

    // The desktop refuses: the error is shown and the window stays.
    desktop.set_result(false);
    dialogs.answer(QStringLiteral("Install Now"));
    checks->_download_and_install_update(info);
    settle();
    // The verified box, answered "Install Now", and then the error box.
    ASSERT_EQ(dialogs.messages().size(), 2U);
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Could not start update installer"));
    EXPECT_TRUE(dialogs.messages()[1].text.startsWith(
        QStringLiteral("The desktop could not open the verified package")));

    desktop.set_result(true);
    dialogs.answer(QStringLiteral("Install Now"));
    checks->_download_and_install_update(info);
    settle();
    // Two entries: the desktop records the refused attempt as well as the one that succeeded.
    ASSERT_EQ(desktop.opened().size(), 2);
    EXPECT_EQ(desktop.opened().back(), QUrl::fromLocalFile(installer_path()));
    EXPECT_EQ(window->status->text(),
              QStringLiteral("The verified Quillbrook 1.1.0 package was handed to your software installer."));
    // Events are pumped for a while, so a delayed quit would show up.
    test::pump(600);
    EXPECT_EQ(quits, 0) << "the program does not quit by itself";
}

// A program that did not come from the package, or a package for another architecture: nothing is
// offered for installing; the verified file and the command that installs it are shown.
TEST_F(UpdateChecksTest, WithoutAnInstallablePackageTheFileAndTheCommandAreShown) {
    const UpdateInfo info = published_update();
    // Not installable: the reason goes into the message text and the command into the informative
    // text.
    handover = {false,
                QStringLiteral("The downloaded package is for arm64 computers, not for this one (amd64)."),
                QStringLiteral("sudo apt install \"") + installer_path() + u'"'};
    // No answer is queued, because this box has no buttons to choose from.
    checks->_download_and_install_update(info);
    settle();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    const dialogs::Message& shown = dialogs.messages()[0];
    EXPECT_EQ(shown.title, QStringLiteral("Update downloaded"));
    EXPECT_EQ(shown.text,
              QStringLiteral("Quillbrook 1.1.0 has been downloaded and its SHA-256 matches the signed "
                             "update manifest.\n\nThe downloaded package is for arm64 computers, "
                             "not for this one (amd64)."));
    EXPECT_EQ(shown.informative_text,
              QStringLiteral("The verified package is %1\n\nTo install it, run: sudo apt "
                             "install \"%1\"")
                  .arg(installer_path()));
    // Without an installable package the box has only its OK, and nothing is opened or installed.
    EXPECT_TRUE(shown.buttons.empty()) << "no Install Now";
    EXPECT_TRUE(desktop.opened().isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(test::read_file(installer_path()), test::sample_installer());
}

// Right before the hand-over the file is checked against the signed digest again: a file changed since
// its download was verified is not handed on.
TEST_F(UpdateChecksTest, AnInstallerChangedAfterItsCheckIsNotHandedOn) {
    const UpdateInfo info = published_update();
    // The file is changed inside check_handover, so the error proves that the digest is checked
    // again after that call and before the desktop opens anything.
    before_handover = [](const QString& installer) { test::write_file(installer, "swapped meanwhile"); };
    dialogs.answer(QStringLiteral("Install Now"));
    checks->_download_and_install_update(info);
    settle();
    ASSERT_EQ(dialogs.messages().size(), 2U);
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Could not start update installer"));
    EXPECT_EQ(dialogs.messages()[1].text,
              QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
    EXPECT_TRUE(desktop.opened().isEmpty());
}

TEST_F(UpdateChecksTest, DownloadRefusals) {
    service->publish(UpdateService::manifest());
    UpdateInfo info = check_for_app_update(QStringLiteral("1.0.0"), service->config);

    // A second press while one downloads.
    hold_downloads();
    checks->_download_and_install_update(info);
    ASSERT_TRUE(test::job(*window, "updateInstallJob").busy());
    // Refused with a status line. No second job and no dialog.
    checks->_download_and_install_update(info);
    EXPECT_EQ(window->status->text(), QStringLiteral("An update installer is already downloading..."));
    let_downloads_go();
    settle();

    // One bit off the signed digest: nothing is kept, nothing is started.
    QFile::remove(installer_path());
    QByteArray flipped = test::sample_installer();
    // Flips one bit of byte 7. info keeps the digest of the unchanged bytes, so the download
    // cannot match it.
    flipped[7] = static_cast<char>(flipped[7] ^ 0x10);
    service->serve_installer(INSTALLER_PATH, flipped);
    const std::size_t before = dialogs.messages().size();
    checks->_download_and_install_update(info);
    settle();
    ASSERT_EQ(dialogs.messages().size(), before + 1);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Update download failed"));
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
    EXPECT_EQ(window->status->text(), dialogs.messages().back().text);
    // Neither the rejected installer nor a partial file is left in the cache.
    EXPECT_TRUE(QDir(update_cache_folder()).isEmpty());
    EXPECT_TRUE(desktop.opened().isEmpty());
    expect_button_idle();

    // No digest in the manifest: nothing is downloaded.
    info.installer_sha256.clear();
    const int requests = service->server->count(INSTALLER_PATH);
    checks->_download_and_install_update(info);
    EXPECT_FALSE(test::job(*window, "updateInstallJob").busy());
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Automatic install unavailable"));
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral(
                  "The signed update manifest does not include an installer checksum. The update was not "
                  "downloaded."));
    EXPECT_EQ(service->server->count(INSTALLER_PATH), requests);
}

} // namespace
} // namespace qb
