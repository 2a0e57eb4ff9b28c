/*
 * Drives the main window's direct phone-backup flow against a fake set of device tools whose state
 * is kept as JSON in the test's home. DirectBackupTest opens the window with replaced services:
 * device inspection reads the fake, free space and keep-awake come from test fields, the countdown
 * is short, and the kill delay is configurable. Tests click page buttons, answer dialogs with
 * ScriptedDialogs, wait for window states with wait_until, and check widgets, the session, the job
 * folders under the backup root, the calls the fake recorded, and the events in the diagnostics
 * log. A phone is added before the window opens, because the window's first check reads the fake
 * at once.
 */
#include "direct_backup/backup_destination.h"
#include "direct_backup/runtime_folders.h"
#include "messages_backup.h"
#include "support/fake_device.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_actions.h"
#include "ui/backup_page.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/desktop.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/direct_backup_job.h"
#include "ui/export_page.h"
#include "ui/precheck_page.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>

namespace qb {
namespace {

using test::FakeDevice;
using test::OLD_UDID;
using test::wait_until;

// 2^30 bytes. The low-space case sets 40 of these and expects "40.0 GB" in its dialog.
constexpr qint64 GIB = 1024LL * 1024 * 1024;

// The events of a diagnostics log in order.
QStringList diagnostic_events(const std::optional<QString>& log) {
    // An absent path or a file that cannot be opened gives an empty list, so a job that never
    // wrote a log compares as having no events.
    QStringList events;
    if (!log) {
        return events;
    }
    QFile file(*log);
    if (!file.open(QIODevice::ReadOnly)) {
        return events;
    }
    for (const QString& line :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Keeps the text after the first "] " up to the first " | ", trimmed. For example, "[x]
        // Backup progress | percent=5 |" gives "Backup progress". Lines without "] " give an empty
        // string and are skipped.
        const QString event =
            line.section(QStringLiteral("] "), 1).section(QStringLiteral(" | "), 0, 0).trimmed();
        if (!event.isEmpty()) {
            events << event;
        }
    }
    return events;
}

QString diagnostic_text(const std::optional<QString>& log) {
    // An empty string when there is no log, so contains checks on it fail safely.
    return log ? QString::fromUtf8(test::read_file(*log)) : QString();
}

// A window over the fake tools: the device check reads the fake phone and a host in the test's home,
// free space and keep-awake are the test's, the rules check answers "current" without the network.
class DirectBackupTest : public test::UiTest {
public:
    // Switches on the phone's backup encryption and waits until the window has seen it.
    static void encrypt_phone(DirectBackupTest& t) {
        // The fake's state is written to disk by save() because the tools read it from there. The
        // refresh then makes the window re-inspect the phone, and the wait holds until the window
        // reports encryption as on.
        t.fake->device(OLD_UDID)["domains"]["com.apple.mobile.backup"]["WillEncrypt"] = "true";
        t.fake->save();
        t.window->device_check->refresh_direct_connection();
        ASSERT_TRUE(wait_until([&] {
            return t.window->device_check->direct_state &&
                   t.window->device_check->direct_state->backup_encryption_enabled ==
                       std::optional<bool>(true);
        }));
    }

    void SetUp() override {
        UiTest::SetUp();
        // Built after the base SetUp, since the fake is bound to the test's home.
        fake.emplace(home);
    }

    // A phone whose backup is the small Messages sample.
    nlohmann::json& add_phone(const QString& trust = QStringLiteral("trusted")) {
        // The phone's backup content is copied from the Messages sample folder. Scenario keys
        // added later change how the fake backup tool behaves.
        nlohmann::json& device = fake->add_device(OLD_UDID, trust);
        device["backup"] = {{"template", messages_template().toStdString()}};
        fake->save();
        return device;
    }

    QString messages_template() {
        // The sample is written once per test and reused by every add_phone call.
        const QString folder = home.file(QStringLiteral("phone-content"));
        if (!QFileInfo::exists(folder)) {
            test::write_messages_backup(folder);
        }
        return folder;
    }

    void open_window() {
        WindowServices services = test::services();
        const DeviceQuery query = test::fake_device_query(home);
        // The query is captured by value, so inspection reads the fake each time the window checks
        // the phone.
        services.device.inspect = [query] { return inspect_direct_backup_state(query); };
        // A 20 ms tick makes the automatic move from Pre-Check to the Backup page quick enough to
        // wait for.
        services.device.countdown_tick_ms = 20;
        // free_bytes is read at call time, so a test can lower it after the window has opened.
        services.backup_run.free_space = [this](const QString&) { return free_bytes; };
        // Each request is recorded as "on". A test-supplied answer may hold the done callback, and
        // otherwise the request is granted at once with true.
        services.backup_run.keep_awake_on = [this](QObject* context, std::function<void(bool)> done) {
            keep_awake << QStringLiteral("on");
            if (keep_awake_answer) {
                keep_awake_answer(context, std::move(done));
            } else {
                done(true);
            }
        };
        services.backup_run.keep_awake_off = [this] {
            keep_awake << QStringLiteral("off");
            return true;
        };
        // Read only here, so a test must set kill_delay_ms before opening the window.
        services.backup_run.kill_delay_ms = kill_delay_ms;
        window = std::make_unique<MainWindow>(services);
    }

    // Opens the window and waits until the first check found the phone ready and the countdown (short
    // in tests) opened the Backup page.
    void open_ready_window() {
        // Stack index 1 is the Backup page. The tests treat 0 as Pre-Check and 2 as Export.
        open_window();
        ASSERT_TRUE(wait_until([&] { return window->stack->currentIndex() == 1; }));
        ASSERT_TRUE(window->device_check->all_ready());
    }

    BackupPage& page() { return *window->backup_page; }
    QString phase() { return page().phase_label->text(); }
    // Events of the diagnostics log of the window's current or last backup job.
    QStringList events() { return diagnostic_events(window->backup_job->direct_diagnostic_log_path); }
    // Every subfolder of the save root counts as a job folder. Several tests expect none once a
    // job has ended.
    QStringList job_folders() { return QDir(backup_root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // A job has ended only when the job is no longer active and the backup tool is no longer
    // running. Either alone can still be true while cleanup runs.
    bool job_ended() { return !window->backup_job->job_active() && !window->_direct_backup_running(); }

    std::optional<FakeDevice> fake;
    std::unique_ptr<MainWindow> window;
    // 100 GiB is enough that the free-space check passes without a dialog.
    qint64 free_bytes = 100 * GIB;
    // How long a cancelled tool may take before it is killed, for the next window.
    int kill_delay_ms = 2500;
    // One entry per keep-awake call, "on" or "off", in call order.
    QStringList keep_awake;
    // Answers the keep-awake request in a test's own way; by default the system accepts at once.
    std::function<void(QObject* context, std::function<void(bool)> done)> keep_awake_answer;
};

TEST_F(DirectBackupTest, ASuccessfulBackupIsSelectedOnTheExportPageAndLoads) {
    add_phone();
    open_ready_window();
    dialogs::ScriptedDialogs dialogs;
    page().start_btn->click();
    // The fake tool copies the sample, and this waits up to 30 s for the job to report a completed
    // session.
    ASSERT_TRUE(wait_until([&] { return window->backup_job->completed_session(); }, 30000))
        << phase().toStdString();
    EXPECT_EQ(window->stack->currentIndex(), 1) << "the Export page comes a moment later";

    ASSERT_TRUE(window->session().backup());
    const QString folder = window->session().backup()->path;
    EXPECT_EQ(QFileInfo(folder).fileName(), OLD_UDID);
    // The parent of the UDID folder is the job folder, and that folder's parent must be the save
    // root itself.
    EXPECT_EQ(QFileInfo(QFileInfo(folder).path()).path(), QDir(backup_root()).absolutePath())
        << "the backup lies in a job folder directly in the save root";
    EXPECT_EQ(window->session().backup()->device_name, QStringLiteral("Test iPhone"));
    EXPECT_EQ(window->session().backup()->product_type, QStringLiteral("iPhone12,1"));
    EXPECT_FALSE(window->session().backup()->encrypted);
    EXPECT_EQ(load_last_backup(), std::optional<QString>(folder));
    EXPECT_EQ(window->export_page->ready_to_load_label->text(),
              QStringLiteral("Backup selected \u2014 ready to build the conversation list."));
    EXPECT_TRUE(window->export_page->load_btn->isEnabled());
    EXPECT_TRUE(window->workflow_tabs->isTabEnabled(2));
    EXPECT_TRUE(window->export_page->success_banner->isVisibleTo(window->export_page));
    EXPECT_EQ(page().start_btn->text(), QStringLiteral("Create Another Backup"));
    EXPECT_TRUE(page().continue_bar->isVisibleTo(&page()));
    EXPECT_FALSE(page().cancel_btn->isVisibleTo(&page()));
    EXPECT_EQ(phase(), QStringLiteral("Phase: Ready to export"));
    EXPECT_EQ(window->status->text(),
              QStringLiteral("iPhone backup completed. New backup selected for export."));
    // Keep-awake is requested once before the tool runs and released once after it.
    EXPECT_EQ(keep_awake, (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
    EXPECT_TRUE(dialogs.messages().empty());
    // The move to Export happens later and on its own.
    ASSERT_TRUE(wait_until([&] { return window->stack->currentIndex() == 2; }));

    // The whole success path from request to routing, in log order. Progress events are removed
    // first because how many appear depends on timing.
    const QStringList expected = {
        QStringLiteral("Backup requested"),
        QStringLiteral("Free-space check"),
        QStringLiteral("Pre-Check complete; validating trust"),
        QStringLiteral("MobileBackup2 started"),
        QStringLiteral("POST-01 entered completion handler"),
        QStringLiteral("POST-02 keep-awake released"),
        QStringLiteral("POST-03 resolving completed backup path"),
        QStringLiteral("POST-04 completed backup path resolved"),
        QStringLiteral("MobileBackup2 completed"),
        QStringLiteral("POST-05 starting structural checks"),
        QStringLiteral("POST-06 checking required file"),
        QStringLiteral("POST-06 required file passed"),
        QStringLiteral("POST-07 checking required file"),
        QStringLiteral("POST-07 required file passed"),
        QStringLiteral("POST-08 checking required file"),
        QStringLiteral("POST-08 required file passed"),
        QStringLiteral("POST-09 structural validation passed"),
        QStringLiteral("POST-10 promoting backup to current"),
        QStringLiteral("POST-11 ready state applied"),
        QStringLiteral("Refreshing backup discovery"),
        QStringLiteral("Routing to Tab 3"),
        QStringLiteral("POST-12 success flow complete"),
    };
    QStringList seen = events();
    seen.removeAll(QStringLiteral("Backup progress"));
    EXPECT_EQ(seen, expected);
    // The diagnostics text must not contain the word at all, even for an unencrypted phone.
    EXPECT_FALSE(
        diagnostic_text(window->backup_job->direct_diagnostic_log_path).contains(QStringLiteral("password")));

    // The new backup's conversations load.
    ASSERT_TRUE(wait_until([&] {
        return window->_rules_check_completed_this_visit && !test::job(*window, "backupScanJob").busy();
    }));
    // After waiting for this visit's rules check and the backup scan to finish, the session must
    // still point at the new backup, so the scan did not replace it.
    ASSERT_TRUE(window->session().backup());
    EXPECT_EQ(window->session().backup()->path, folder);
    window->export_page->load_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !test::job(*window, "conversationListJob").busy() && window->session().dataset(); },
        30000));
    EXPECT_EQ(window->export_page->conversation_list->count(), 2);

    // "Create Another Backup" drops the loaded data and goes back to Pre-Check, which counts down again.
    page().start_btn->click();
    // "Create Another Backup" goes straight to Pre-Check, index 0, and clears both the loaded list
    // and the selected backup.
    EXPECT_EQ(window->stack->currentIndex(), 0);
    EXPECT_FALSE(window->session().dataset());
    EXPECT_FALSE(window->session().backup());
    EXPECT_EQ(page().start_btn->text(), QStringLiteral("Start iPhone Backup"));
    EXPECT_FALSE(page().continue_bar->isVisibleTo(&page()));
    EXPECT_TRUE(wait_until([&] { return window->stack->currentIndex() == 1; }));
}

// Keep-awake is asked for without the window waiting for the answer (the login manager may take
// seconds): the tool starts once it has answered, with what it answered.
TEST_F(DirectBackupTest, TheToolStartsOnceKeepAwakeHasAnswered) {
    add_phone();
    open_ready_window();
    // Holds the keep-awake answer so the test decides when, and with what value, it comes.
    std::function<void(bool)> answer;
    keep_awake_answer = [&](QObject* context, std::function<void(bool)> done) {
        EXPECT_EQ(context, window->backup_job);
        answer = std::move(done);
    };
    dialogs::ScriptedDialogs dialogs;
    page().start_btn->click();
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(answer); }, 30000)) << phase().toStdString();
    // Gives the window 200 ms to misbehave. The tool must not start while the answer is pending,
    // even though the job counts as active.
    test::pump(200);
    EXPECT_FALSE(window->_direct_backup_running()) << "nothing starts before the answer";
    EXPECT_TRUE(window->backup_job->job_active());
    // A refusal still lets the backup run. The log records keep_awake=False, and the window keeps
    // no active keep-awake.
    answer(false);
    ASSERT_TRUE(wait_until([&] { return window->backup_job->completed_session(); }, 30000))
        << phase().toStdString();
    EXPECT_FALSE(window->direct_keep_awake_active);
    EXPECT_TRUE(events().contains(QStringLiteral("MobileBackup2 started")));
    EXPECT_TRUE(
        test::read_file(*window->backup_job->direct_diagnostic_log_path).contains("keep_awake=False"));
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(DirectBackupTest, AnUnfinishedOrBrokenBackupIsRemovedAndExplained) {
    struct Case {
        const char* name;
        const char* scenario;
        bool empty_info_plist;
        QString phase;
        QString detail;
        QString dialog_title;
        QString dialog_text;
        QString last_event;
    };
    const std::vector<Case> cases = {
        {"exit 1 after a complete-looking backup", "exit1_after_finish", false,
         QStringLiteral("Phase: Backup failed"),
         QStringLiteral("Backup failed before completion. No partial backup was kept."),
         QStringLiteral("Backup failed"),
         QStringLiteral(
             "The backup ended before completion (exit code 1). The incomplete backup was not kept."),
         QStringLiteral("POST-05 backup process did not complete successfully")},
        {"exit 0 without a finished backup", "code0_unfinished", false,
         QStringLiteral("Phase: Backup failed"),
         QStringLiteral("Backup failed (exit code 0). No completed backup was created."),
         QStringLiteral("Backup failed"),
         QStringLiteral(
             "The iPhone backup ended before completion (exit code 0). No incomplete backup was kept. Use "
             "Open Diagnostics for technical details."),
         QStringLiteral("POST-05 backup process did not complete successfully")},
        {"Info.plist of size 0", "success", true, QStringLiteral("Phase: Backup check failed"),
         QStringLiteral(
             "Backup finished, but Quillbrook could not complete the final backup check. Open Diagnostics "
             "for details."),
         QStringLiteral("Backup check failed"),
         QStringLiteral("Quillbrook could not complete the final backup check."),
         QStringLiteral("POST-ERROR completion handler exception")},
    };
    // One window: after a failure the start button starts the next job directly.
    nlohmann::json& device = add_phone();
    // A second sample copy whose Info.plist is emptied, used by the case that expects the final
    // check to fail.
    const QString broken = home.file(QStringLiteral("phone-content-broken"));
    test::write_messages_backup(broken);
    test::write_file(broken + QStringLiteral("/Info.plist"), QByteArray());
    open_ready_window();
    // One window serves every case. Each case rewrites the device's backup entry and saves it
    // before clicking start, since the tool reads the fake from disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device["backup"] = {{"template", (c.empty_info_plist ? broken : messages_template()).toStdString()},
                            {"scenario", c.scenario}};
        fake->save();
        dialogs::ScriptedDialogs dialogs;
        page().start_btn->click();
        // Each failure ends in a dialog, so the first message marks the end of that job's
        // handling.
        ASSERT_TRUE(wait_until([&] { return !dialogs.messages().empty(); }, 30000)) << phase().toStdString();
        const dialogs::Message& shown = dialogs.messages().back();
        EXPECT_EQ(shown.title, c.dialog_title);
        EXPECT_EQ(shown.text, c.dialog_text);
        if (c.empty_info_plist) {
            EXPECT_TRUE(shown.details.endsWith(QStringLiteral("Info.plist is empty.")))
                << shown.details.toStdString();
        }
        EXPECT_EQ(phase(), c.phase);
        EXPECT_EQ(page().status_label->text(), c.detail);
        EXPECT_TRUE(job_ended());
        EXPECT_EQ(window->stack->currentIndex(), 1);
        EXPECT_EQ(page().start_btn->text(), QStringLiteral("Start iPhone Backup"));
        EXPECT_TRUE(page().start_btn->isEnabled());
        EXPECT_FALSE(page().continue_bar->isVisibleTo(&page()));
        // No backup under the save root may stay selected after a failure. A selection from
        // elsewhere is allowed.
        EXPECT_FALSE(window->session().backup() &&
                     window->session().backup()->path.startsWith(backup_root()));
        EXPECT_TRUE(job_folders().isEmpty()) << job_folders().join(QLatin1Char(',')).toStdString();
        const QStringList seen = events();
        EXPECT_TRUE(seen.contains(c.last_event));
        // Every case ends with removing the incomplete job folder, whatever event came before it.
        EXPECT_EQ(seen.back(), QStringLiteral("Incomplete backup destination removed"));
        EXPECT_TRUE(page().diagnostics_btn->isVisibleTo(&page()));
    }
}

TEST_F(DirectBackupTest, CancelWhileTheToolHangsKillsItAfterTheGracePeriod) {
    nlohmann::json& device = add_phone();
    // In the "silent" scenario the fake tool neither finishes nor reacts to cancellation, so the
    // job stays running until it is killed.
    device["backup"]["scenario"] = "silent";
    fake->save();
    open_ready_window();
    page().start_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->_direct_backup_running(); }, 20000));
    // Confirms that the fake tool was actually called with the backup command before the page is
    // checked.
    ASSERT_FALSE(fake->wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("backup")).is_null());
    EXPECT_EQ(phase(), QStringLiteral("Phase: Waiting for iPhone"));
    EXPECT_TRUE(page().cancel_btn->isVisibleTo(&page()));
    EXPECT_FALSE(page().start_btn->isEnabled());

    // A jump from 5 % to 37 %: the bar follows, and one step (30) is logged for the jump.
    const QString log = *window->backup_job->direct_backup_log_path;
    // Builds a line in the tool's progress format: a bar of percent/2 '=' signs (at least one),
    // padded to 50 characters, then the percent right-aligned in 3 characters. For 37 that is 18
    // '=', 32 spaces and " 37".
    const auto progress_line = [](int percent) {
        return QStringLiteral("\r[%1] %2% Finished\n")
            .arg(QString(std::max(1, percent / 2), QLatin1Char('=')).leftJustified(50, QLatin1Char(' ')))
            .arg(percent, 3)
            .toUtf8();
    };
    // The window follows the tool's log file, so appending to it acts as tool output.
    const auto append = [&](const QByteArray& bytes) {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    // Each value is awaited before the next is appended, so the window sees 5 and 37 as two
    // separate readings.
    append(progress_line(5));
    ASSERT_TRUE(wait_until([&] { return page().progress->value() == 5; }));
    append(progress_line(37));
    ASSERT_TRUE(wait_until([&] { return page().progress->value() == 37; }));
    EXPECT_EQ(page().progress->format(), QStringLiteral("37%"));
    EXPECT_EQ(page().progress->maximum(), 100);
    const QString text = diagnostic_text(window->backup_job->direct_diagnostic_log_path);
    // Exactly two progress entries, one per reading, with percent=5 and percent=37.
    EXPECT_EQ(text.count(QStringLiteral("Backup progress")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("Backup progress | percent=5 |")));
    EXPECT_TRUE(text.contains(QStringLiteral("Backup progress | percent=37 |")));

    // The pages stay as they are while the backup runs: a check now is refused.
    const QString running_phase = phase();
    // Recheck and refresh are tried while the tool runs. The device check must not start, and both
    // the phase and the Pre-Check summary must stay as they were.
    const QString summary = window->precheck_page->summary->text();
    window->precheck_page->recheck_btn->click();
    window->device_check->refresh_direct_connection();
    EXPECT_FALSE(test::job(*window, "deviceCheckJob").busy());
    EXPECT_EQ(phase(), running_phase);
    EXPECT_EQ(window->precheck_page->summary->text(), summary);

    // Times the cancel. With the default kill delay of 2500 ms and a tool that ignores the
    // request, it cannot end sooner.
    QElapsedTimer clock;
    clock.start();
    page().cancel_btn->click();
    EXPECT_EQ(phase(), QStringLiteral("Phase: Canceling backup"));
    EXPECT_FALSE(page().cancel_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return phase() == QStringLiteral("Phase: Backup canceled"); }, 20000));
    EXPECT_GE(clock.elapsed(), 2500) << "the silent tool ignores the request until it is killed";
    EXPECT_FALSE(window->_direct_backup_running());
    EXPECT_TRUE(job_ended());
    EXPECT_EQ(
        page().status_label->text(),
        QStringLiteral("Backup canceled. No completed backup was created. You can start again when ready."));
    EXPECT_EQ(window->status->text(), QStringLiteral("iPhone backup canceled. You can safely start again."));
    EXPECT_TRUE(job_folders().isEmpty());
    EXPECT_FALSE(page().cancel_btn->isVisibleTo(&page()));
    EXPECT_EQ(keep_awake, (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
    const QStringList seen = events();
    const qsizetype requested = seen.indexOf(QStringLiteral("Backup cancellation requested"));
    ASSERT_GE(requested, 0);
    // After the cancel request, removing the job folder is the only event that follows.
    EXPECT_EQ(seen.mid(requested), (QStringList{QStringLiteral("Backup cancellation requested"),
                                                QStringLiteral("Incomplete backup destination removed")}));
    // A canceled job starts again directly.
    EXPECT_EQ(page().start_btn->text(), QStringLiteral("Start iPhone Backup"));
    EXPECT_TRUE(page().start_btn->isEnabled());
}

TEST_F(DirectBackupTest, ClosingWhileTheBackupRunsOnlyEverCancelsIt) {
    nlohmann::json& device = add_phone();
    device["backup"]["scenario"] = "silent";
    fake->save();
    // No grace period, so the cancelled silent tool is killed at once and the test stays short.
    kill_delay_ms = 0;
    open_ready_window();
    // Shown so that close() goes through the window's close handling and isVisible means
    // something.
    window->show();
    page().start_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->_direct_backup_running(); }, 20000));

    dialogs::ScriptedDialogs dialogs;
    // First answer: keep the window open. The close is refused, and nothing is cancelled.
    dialogs.answer(QStringLiteral("Keep Quillbrook Open"));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->_direct_backup_running()) << "nothing was cancelled";
    EXPECT_NE(phase(), QStringLiteral("Phase: Canceling backup"));
    // Second answer: cancel. The close is still refused, because the window waits for the tool to
    // stop.
    dialogs.answer(QStringLiteral("Cancel Backup"));
    EXPECT_FALSE(window->close()) << "cancelled, but the window stays until the backup has stopped";
    EXPECT_EQ(phase(), QStringLiteral("Phase: Canceling backup"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialogs.messages().size(), 2u);
    for (const dialogs::Message& asked : dialogs.messages()) {
        EXPECT_EQ(asked.title, QStringLiteral("iPhone backup in progress"));
        EXPECT_EQ(asked.text, QStringLiteral("An iPhone backup is still running. Cancel it before closing?"));
    }

    ASSERT_TRUE(wait_until([&] { return phase() == QStringLiteral("Phase: Backup canceled"); }, 20000));
    // With no backup running, closing succeeds without asking again, and the message count stays
    // at 2.
    EXPECT_TRUE(window->close()) << "once the backup has stopped, the window closes";
    EXPECT_EQ(dialogs.messages().size(), 2u);
}

TEST_F(DirectBackupTest, AJobFolderThatCannotBeRemovedIsSetAsideAndGoesAtTheNextStart) {
    nlohmann::json& device = add_phone();
    device["backup"]["scenario"] = "silent";
    fake->save();
    kill_delay_ms = 0;
    open_ready_window();
    const QString first_root = backup_root();
    page().start_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->_direct_backup_running(); }, 20000));
    const QStringList folders = job_folders();
    ASSERT_EQ(folders.size(), 1);
    const QString job_folder = QDir(first_root).filePath(folders.front());

    // The save location moved while the tool ran: the job folder is no longer one this program may
    // remove from the current location, so it is only marked.
    set_backup_root(home.file(QStringLiteral("Elsewhere")));
    // The save root was moved just before this cancel, so the job folder now lies outside the
    // current root. It gets the marker file instead of being removed, and the last event is a
    // cleanup failure.
    page().cancel_btn->click();
    ASSERT_TRUE(wait_until([&] { return job_ended(); }, 20000));
    EXPECT_EQ(phase(), QStringLiteral("Phase: Backup canceled"));
    EXPECT_TRUE(QFileInfo(job_folder + QLatin1Char('/') + INCOMPLETE_BACKUP_MARKER).isFile());
    EXPECT_EQ(test::read_file(job_folder + QLatin1Char('/') + INCOMPLETE_BACKUP_MARKER),
              QByteArray("Incomplete Quillbrook backup - ignored by discovery.\n"));
    EXPECT_EQ(events().back(), QStringLiteral("Incomplete backup cleanup failed"));
    // Destroying the window ends this session. The marked folder is then handled when the next
    // window opens.
    window.reset();

    // A folder that merely looks like a job folder, without the marker, stays.
    const QString unmarked = QDir(first_root).filePath(QStringLiteral("20240101-010101"));
    // A folder with a job-folder-like name but no marker must be left alone.
    ASSERT_TRUE(QDir().mkpath(unmarked));
    set_backup_root(first_root);
    // Opening a window with the first root again removes the marked job folder and keeps the
    // unmarked one.
    open_window();
    EXPECT_FALSE(QFileInfo::exists(job_folder));
    EXPECT_TRUE(QFileInfo::exists(unmarked));
}

TEST_F(DirectBackupTest, TheStartGateRefusesWithoutStartingAJob) {
    struct Case {
        const char* name;
        std::function<void(DirectBackupTest&)> change; // after the window found the phone ready
        std::vector<QString> answers;
        QString title;
        bool diagnostics_log;
    };
    // Each case changes something after the phone was found ready, then expects the start click to
    // stop at a dialog whose title is given. Only the low-disk case writes a diagnostics log.
    const std::vector<Case> cases = {
        {"a second phone attached since the check",
         [](DirectBackupTest& t) { t.fake->add_device(test::NEW_UDID); },
         {},
         QStringLiteral("Multiple Apple Devices Detected"),
         false},
        {"the phone was swapped for another",
         [](DirectBackupTest& t) {
             // Emptying the device list and adding a different UDID swaps the phone without
             // changing how many are attached.
             t.fake->phone()["devices"] = nlohmann::json::array();
             t.fake->add_device(test::NEW_UDID);
         },
         {},
         QStringLiteral("iPhone connection changed"),
         false},
        {"low disk space: Cancel is the default",
         [](DirectBackupTest& t) { t.free_bytes = 40 * GIB; },
         {},
         QStringLiteral("Low disk space"),
         true},
        {"encrypted phone: the password gate cancelled",
         encrypt_phone,
         {},
         QStringLiteral("Existing backup password required"),
         false},
        {"encrypted phone: no password entered",
         encrypt_phone,
         {QStringLiteral("Enter Existing Password")},
         QStringLiteral("Existing backup password required"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts clean: no window, default free space, no diagnostics folder, and a
        // single fresh phone.
        window.reset();
        free_bytes = 100 * GIB;
        QDir(diagnostics_dir()).removeRecursively();
        fake->phone()["devices"] = nlohmann::json::array();
        add_phone();
        open_ready_window();
        c.change(*this);
        dialogs::ScriptedDialogs dialogs;
        for (const QString& answer : c.answers) {
            // Queued answers are given to the dialogs in order. With none queued, the first
            // question is answered by its default.
            dialogs.answer(answer);
        }
        page().start_btn->click();
        ASSERT_FALSE(dialogs.messages().empty());
        const dialogs::Message& first = dialogs.messages().front();
        EXPECT_EQ(first.title, c.title);
        // The low-space dialog names the free space and defaults to Cancel. Taking the default
        // ends the attempt, as the last log event shows.
        if (c.title == QLatin1String("Low disk space")) {
            EXPECT_EQ(first.text, QStringLiteral("Only 40.0 GB is available at the backup save location."));
            EXPECT_EQ(first.default_button, QStringLiteral("Cancel"));
            EXPECT_EQ(events().back(), QStringLiteral("Backup canceled during free-space check"));
        }
        EXPECT_EQ(QDir(diagnostics_dir()).entryList(QDir::Files).size(), c.diagnostics_log ? 1 : 0);
        // Device, pairing and trust jobs may still run after the click. Only once all are idle can
        // the test be sure the backup tool was never called.
        ASSERT_TRUE(wait_until([&] {
            return !test::job(*window, "deviceCheckJob").busy() && !test::job(*window, "pairingJob").busy() &&
                   !test::job(*window, "backupTrustJob").busy();
        }));
        EXPECT_TRUE(fake->calls_of(QStringLiteral("idevicebackup2")).empty());
        EXPECT_FALSE(window->backup_job->job_active());
        EXPECT_TRUE(job_folders().isEmpty());
    }
}

TEST_F(DirectBackupTest, TheExistingPasswordOfAnEncryptedPhoneReachesOnlyTheTool) {
    add_phone();
    kill_delay_ms = 0;
    open_ready_window();
    encrypt_phone(*this);
    fake->device(OLD_UDID)["backup"]["scenario"] = "silent";
    fake->save();
    dialogs::ScriptedDialogs dialogs;
    dialogs.answer(QStringLiteral("Enter Existing Password"));
    // The text answer is taken by the password prompt that follows "Enter Existing Password".
    dialogs.answer_text(QStringLiteral("s3cret phrase"));
    page().start_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Existing backup password required"));
    // The session keeps the password and the UDID it belongs to.
    EXPECT_EQ(window->session().backup_password(), QStringLiteral("s3cret phrase"));
    EXPECT_EQ(window->session().password_udid(), OLD_UDID);
    ASSERT_TRUE(wait_until([&] { return window->_direct_backup_running(); }, 20000));
    const nlohmann::json call =
        fake->wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("backup"));
    ASSERT_FALSE(call.is_null());
    // The fake records the tool's environment and arguments. The password must arrive in
    // BACKUP_PASSWORD, and no argument may contain it.
    EXPECT_EQ(call["env"].value("BACKUP_PASSWORD", ""), "s3cret phrase");
    for (const auto& argument : call["args"]) {
        EXPECT_EQ(QString::fromStdString(argument.get<std::string>()).contains(QStringLiteral("s3cret")),
                  false);
    }
    page().cancel_btn->click();
    ASSERT_TRUE(wait_until([&] { return job_ended(); }, 20000));
    // After cancelling, neither the diagnostics log nor the tool's own log may contain the
    // password.
    EXPECT_FALSE(
        diagnostic_text(window->backup_job->direct_diagnostic_log_path).contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(QString::fromUtf8(test::read_file(*window->backup_job->direct_backup_log_path))
                     .contains(QStringLiteral("s3cret")));
}

TEST_F(DirectBackupTest, TheSaveLocationIsShownChangedAndOpened) {
    open_window();
    const QString first = backup_root();
    // The toggle shows the panel, and the arrow in its text changes with it (compare the end of
    // the test).
    page().save_location_toggle->click();
    EXPECT_TRUE(page().save_location_panel->isVisibleTo(&page()));
    EXPECT_EQ(page().save_location_toggle->text(), QStringLiteral("Backup Save Location \u25be"));
    EXPECT_TRUE(page().storage_label->text().contains(QDir::toNativeSeparators(first)))
        << page().storage_label->text().toStdString();

    dialogs::ScriptedDialogs dialogs;
    // A file is no folder to save into: the location stays.
    const QString file = home.file(QStringLiteral("not-a-folder"));
    // A regular file offered as the new location is refused with a dialog, and the root stays
    // unchanged.
    test::write_file(file, "x");
    dialogs.answer_file(file);
    page().change_location_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Unsupported backup save location"));
    EXPECT_EQ(backup_root(), first);
    // The chooser closed without a choice changes nothing.
    dialogs.answer_file(std::nullopt);
    // A chooser closed without a choice leaves the root as it was and shows no message.
    page().change_location_btn->click();
    EXPECT_EQ(backup_root(), first);
    // A new folder is taken, shown and used from now on.
    const QString chosen = home.file(QStringLiteral("USB stick/Phone backups"));
    // The chosen folder does not exist yet. Accepting it creates it, as the isDir check below
    // shows.
    dialogs.answer_file(chosen);
    page().change_location_btn->click();
    EXPECT_EQ(dialogs.file_requests().size(), 3u);
    // Canonical paths are compared because the stored root and the chosen path may differ in form.
    EXPECT_EQ(QFileInfo(backup_root()).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(chosen).isDir());
    EXPECT_TRUE(page().storage_label->text().contains(QDir::toNativeSeparators(backup_root())));

    desktop::RecordedDesktop desktop;
    page().open_location_btn->click();
    ASSERT_EQ(desktop.opened().size(), 1);
    EXPECT_EQ(QFileInfo(desktop.opened()[0].toLocalFile()).canonicalFilePath(),
              QFileInfo(chosen).canonicalFilePath());
    // With the desktop reporting failure, opening the location shows an error dialog instead.
    desktop.set_result(false);
    page().open_location_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Could not open folder"));
    EXPECT_EQ(dialogs.messages()[1].text,
              QStringLiteral("The desktop could not open the backup save location."));

    page().save_location_toggle->click();
    EXPECT_FALSE(page().save_location_panel->isVisibleTo(&page()));
    EXPECT_EQ(page().save_location_toggle->text(), QStringLiteral("Backup Save Location \u25b8"));
}

// Switching the phone's encryption on takes the new password twice, masked; only two equal entries
// reach the phone, and the window keeps the password for the backup that follows.
TEST_F(DirectBackupTest, EncryptionIsSwitchedOnOnlyWithTwoEqualPasswords) {
    open_window();
    // No phone has been added yet, so the check finishes without a ready device.
    ASSERT_TRUE(wait_until(
        [&] { return window->device_check->direct_state && !test::job(*window, "deviceCheckJob").busy(); }));
    {
        dialogs::ScriptedDialogs dialogs;
        // Called directly, since the button is not shown without a phone. The call stops at a
        // not-ready dialog before any password prompt.
        window->backup_actions->enable_direct_backup_encryption();
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("iPhone not ready"));
        EXPECT_TRUE(dialogs.text_requests().empty());
    }
    window.reset();
    // Tools that take the new password from their environment, never from the command line.
    fake->phone()["version"] = "1.4.0";
    // Before the phone is added, the fake tools report a version that takes the new password from
    // the environment.
    add_phone();
    open_ready_window();
    ASSERT_TRUE(page().enable_encryption_btn->isVisibleTo(&page()));
    struct Case {
        const char* name;
        std::optional<QString> first, second;
        QString message;
        int requests;
    };
    // Each case ends the prompts early or gives different entries. Only the mismatch shows a
    // message, and none starts the encryption job or keeps a password.
    const Case refused[] = {
        {"closed at the first", std::nullopt, std::nullopt, QString(), 1},
        {"empty first", QString(), std::nullopt, QString(), 1},
        {"closed at the second", QStringLiteral("orchid 42"), std::nullopt, QString(), 2},
        {"two different", QStringLiteral("orchid 42"), QStringLiteral("orchid 24"),
         QStringLiteral("Passwords do not match"), 2},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        dialogs::ScriptedDialogs dialogs;
        dialogs.answer_text(c.first);
        // A second answer is queued only for cases that expect a second prompt.
        if (c.requests == 2) {
            dialogs.answer_text(c.second);
        }
        page().enable_encryption_btn->click();
        EXPECT_EQ(static_cast<int>(dialogs.text_requests().size()), c.requests);
        EXPECT_EQ(dialogs.messages().empty(), c.message.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(dialogs.messages()[0].title, c.message);
        }
        EXPECT_FALSE(test::job(*window, "encryptionJob").busy());
        EXPECT_TRUE(window->session().backup_password().isEmpty());
    }
    dialogs::ScriptedDialogs dialogs;
    dialogs.answer_text(QStringLiteral("orchid 42"));
    dialogs.answer_text(QStringLiteral("orchid 42"));
    page().enable_encryption_btn->click();
    ASSERT_EQ(dialogs.text_requests().size(), 2u);
    for (const dialogs::TextRequest& request : dialogs.text_requests()) {
        // Both prompts mask their input.
        EXPECT_EQ(request.echo, QLineEdit::Password) << request.title.toStdString();
    }
    EXPECT_EQ(dialogs.text_requests()[1].title, QStringLiteral("Confirm backup password"));
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "encryptionJob").busy(); }, 20000));
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(page().status_label->text(),
              QStringLiteral("Encrypted local backups enabled. Checking iPhone..."));
    EXPECT_EQ(window->session().backup_password(), QStringLiteral("orchid 42"));
    EXPECT_EQ(window->session().password_udid(), OLD_UDID);
    // The fake tool stores the password it received on disk, so the test reloads the fake to read
    // it.
    fake->reload();
    EXPECT_EQ(fake->device(OLD_UDID)["backup_password"], "orchid 42");
    const nlohmann::json call =
        fake->wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("encryption"));
    ASSERT_FALSE(call.is_null());
    // The whole argument list is searched as JSON text for the password.
    EXPECT_EQ(call["args"].dump().find("orchid"), std::string::npos)
        << "the password stays off the command line";
    ASSERT_TRUE(wait_until([&] {
        return window->device_check->direct_state &&
               window->device_check->direct_state->backup_encryption_enabled == std::optional<bool>(true);
    }));
    // Once the window has seen encryption switched on, the button to switch it on is hidden.
    EXPECT_FALSE(page().enable_encryption_btn->isVisibleTo(&page()));
}

// "Open Diagnostics" opens the newest log there is, else the diagnostics folder, else says there is none;
// the buttons for Apple's own backup apps fall back to their guides where the apps cannot be opened.
TEST_F(DirectBackupTest, DiagnosticsAndAppleAppButtonsOpenWhatThereIs) {
    open_window();
    dialogs::ScriptedDialogs dialogs;
    desktop::RecordedDesktop desktop;
    // Without a diagnostics folder, the button has nothing to open and says so in a dialog.
    QDir(diagnostics_dir()).removeRecursively();
    page().diagnostics_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("No diagnostics available"));

    ASSERT_TRUE(QDir().mkpath(diagnostics_dir()));
    const QString tool_log = home.file(QStringLiteral("tool.log"));
    const QString diagnostics = home.file(QStringLiteral("diagnostics.log"));
    window->backup_job->direct_backup_log_path = tool_log;
    window->backup_job->direct_diagnostic_log_path = diagnostics;
    struct Step {
        QString create, expected;
    };
    // Each step creates one more file and expects what is opened next: the folder when no log
    // exists, then the tool log, then the diagnostics log once it exists too.
    const Step steps[] = {{QString(), diagnostics_dir()}, {tool_log, tool_log}, {diagnostics, diagnostics}};
    for (const Step& step : steps) {
        if (!step.create.isEmpty()) {
            test::write_file(step.create, "log");
        }
        page().diagnostics_btn->click();
        ASSERT_FALSE(desktop.opened().isEmpty());
        EXPECT_EQ(desktop.opened().back(), QUrl::fromLocalFile(step.expected));
    }
    // A failed open of the diagnostics log is reported in a dialog.
    desktop.set_result(false);
    page().diagnostics_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_EQ(dialogs.messages()[1].text,
              QStringLiteral("The desktop could not open the backup diagnostic log."));

    // Counts what was opened so far, to show below that the Apple Devices button, which still gets
    // a failing desktop, adds nothing and shows a dialog titled with the app's name.
    const qsizetype opened = desktop.opened().size();
    page().alternate_panel->open_apple_devices_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 3u);
    EXPECT_EQ(dialogs.messages()[2].title, QStringLiteral("Apple Devices"));
    desktop.set_result(true);
    // With the desktop succeeding, this button opens the app's URL and shows no dialog. With the
    // desktop failing, it shows a dialog instead.
    page().alternate_panel->open_itunes_btn->click();
    ASSERT_EQ(desktop.opened().size(), opened + 1);
    EXPECT_EQ(desktop.opened().back(), QUrl(QStringLiteral("itunes://")));
    EXPECT_EQ(dialogs.messages().size(), 3u);
    desktop.set_result(false);
    page().alternate_panel->open_itunes_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 4u);
    EXPECT_EQ(dialogs.messages()[3].title, QStringLiteral("iTunes"));
}

} // namespace
} // namespace qb
