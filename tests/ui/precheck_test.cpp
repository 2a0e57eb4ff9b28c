/*
 * Runs the main window's Pre-Check against fake device tools linked into the test home. It covers
 * how the tools, service, phone and USB states are shown, the countdown that opens the Backup tab,
 * and each fix button: installing tools, starting or installing the service, trusting, and
 * resetting trust. The fixture wraps the real state inspection to count checks. Tests swap hooks
 * in live (install_tools, start_service, launch_apple_install) after the window exists and expect
 * the window to use the new ones. Most tests wait on named jobs (deviceCheckJob, toolsInstallJob,
 * serviceStartJob, pairingJob) to go idle before asserting.
 */
#include "common/error.h"
#include "direct_backup/device_state.h"
#include "support/fake_device.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_page.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/header_bar.h"
#include "ui/precheck_page.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <algorithm>
#include <atomic>
#include <memory>

namespace qb {
namespace {

using test::FakeDevice;
using test::NEW_UDID;
using test::OLD_UDID;
using test::wait_until;

// Holds the fake tools, the services given to each new window, and a shared counter of device
// checks.
class PrecheckTest : public test::UiTest {
protected:
    // The window with the fake tools, its countdown ticking every tick_ms; its first check has started.
    // It counts the checks.
    void start_window(int tick_ms = 30, bool service_installed = true, const QByteArray& usb_speed = "480") {
        // The query points at the fake tools. service_installed and usb_speed choose how the fake
        // reports the service and the link speed, for example "480" or "5000".
        const DeviceQuery query = test::fake_device_query(home, service_installed, usb_speed);
        // The counter's shared_ptr is copied into the hook, so the hook stays valid inside the
        // check job. Each call adds one before running the real inspection.
        live.device.inspect = [query, count = check_count] {
            ++*count;
            return inspect_direct_backup_state(query);
        };
        live.device.countdown_tick_ms = tick_ms;
        // Built after the hooks are set, so the window's first check already goes through the
        // counting inspect.
        window = std::make_unique<MainWindow>(test::live_services(live));
    }
    void open_window(bool service_installed = true, const QByteArray& usb_speed = "480") {
        start_window(30, service_installed, usb_speed);
        // Ready once a first snapshot exists (direct_state is set) and no check is still running.
        ASSERT_TRUE(wait_until([&] {
            return window->device_check->direct_state && !test::job(*window, "deviceCheckJob").busy();
        }));
    }
    // The fake tools with no phone attached (made once per test: they are linked into the home).
    FakeDevice& fresh_fake() {
        // The fake is created only once per test. Later calls reuse it but clear its device list
        // and save, so each case starts with no phone.
        if (!fake) {
            fake.emplace(home);
        }
        fake->phone()["devices"] = nlohmann::json::array();
        fake->save();
        return *fake;
    }
    PrecheckPage& page() { return *window->precheck_page; }
    // Tab 1 of the workflow tabs is the Backup tab.
    bool backup_tab_enabled() { return window->workflow_tabs->isTabEnabled(1); }

    // Counts the checks from here on.
    std::shared_ptr<std::atomic<int>> count_checks() {
        *check_count = 0;
        return check_count;
    }

    std::optional<FakeDevice> fake;
    // The services of the next window; a test may swap them while it runs.
    WindowServices live = [] {
        WindowServices services = test::services();
        services.device.countdown_tick_ms = 30;
        return services;
    }();
    // Atomic because it is incremented from inside the check job while the test thread reads it.
    std::shared_ptr<std::atomic<int>> check_count = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<MainWindow> window;
};

TEST_F(PrecheckTest, StartUpWithoutToolsAsksToInstallThem) {
    // PATH points at an empty folder, so none of the backup tools can be found.
    home.set_env("PATH", home.file(QStringLiteral("empty")));
    open_window();
    EXPECT_EQ(page().tools_status->text(), QStringLiteral("Missing"));
    EXPECT_EQ(page().tools_status->objectName(), QStringLiteral("stateBad"));
    EXPECT_TRUE(page().tools_btn->isVisibleTo(&page()));
    EXPECT_EQ(page().service_status->text(), QStringLiteral("Running \u2713"))
        << "usbmuxd that starts with the phone is not a fault";
    EXPECT_FALSE(page().service_btn->isVisibleTo(&page()));
    EXPECT_EQ(page().phone_status->text(), QStringLiteral("Waiting for PC setup..."));
    EXPECT_EQ(page().summary->text(), QStringLiteral("Install iPhone Backup Support to continue."));
    EXPECT_FALSE(backup_tab_enabled());
    EXPECT_FALSE(page().connect_callout->isVisibleTo(&page()));
    EXPECT_FALSE(page().continue_btn->isVisibleTo(&page()));
    EXPECT_EQ(window->backup_page->phase_label->text(), QStringLiteral("Phase: Waiting for prerequisites"));
    EXPECT_EQ(window->backup_page->status_label->text(), QStringLiteral("iPhone Backup Support is missing."));

    // The Backup page cannot be reached around the lock.
    dialogs::ScriptedDialogs dialogs;
    // Calls the navigation directly to bypass the disabled tab. The lock refuses it, lists the
    // unmet items, and the window stays on page 0.
    window->device_check->_go_to_backup_from_precheck();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Pre-Check Required"));
    EXPECT_EQ(dialogs.messages()[0].informative_text,
              QStringLiteral("Still needed: iPhone Backup Support, iPhone / Trust."));
    EXPECT_EQ(window->stack->currentIndex(), 0);
}

TEST_F(PrecheckTest, RendersEachPhoneSituation) {
    struct Case {
        const char* name;
        QStringList phones;
        QString trust;
        QString phone_status, usb_status, summary, note;
        bool callout, trust_button, fix_trust, backup_tab;
    };
    // Each case gives the attached phone UDIDs, their trust state, the expected texts, and whether
    // the callout, Trust button, Fix Trust button and Backup tab are shown or enabled.
    const std::vector<Case> cases = {
        {"PC ready, no phone",
         {},
         {},
         QStringLiteral("Not detected"),
         QStringLiteral("Waiting for iPhone..."),
         QStringLiteral("PC setup is ready. Connect your iPhone by USB and unlock it."),
         QStringLiteral("Connect your iPhone or choose an existing backup"),
         true,
         false,
         false,
         false},
        {"two phones",
         {OLD_UDID, NEW_UDID},
         QStringLiteral("trusted"),
         QStringLiteral("Multiple Apple devices detected"),
         QStringLiteral("Waiting for one iPhone"),
         QStringLiteral("PC setup is ready. Connect your iPhone by USB and unlock it."),
         QStringLiteral("Multiple Apple devices detected - disconnect all but the iPhone to back up"),
         false,
         false,
         false,
         false},
        {"one phone that does not trust this PC yet",
         {OLD_UDID},
         QStringLiteral("pending"),
         QStringLiteral("Connected \u2014 trust needed"),
         QStringLiteral("Ready - USB 2 / High Speed \u2713"),
         QStringLiteral("Unlock your iPhone and approve Trust when prompted."),
         QStringLiteral("iPhone connected"),
         false,
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new window, so its first check sees only that case's phones.
        window.reset();
        FakeDevice& phones = fresh_fake();
        for (const QString& udid : c.phones) {
            // Every phone in a case gets the same trust state; an empty state is passed when there
            // are no phones.
            phones.add_device(udid, c.trust);
        }
        open_window();
        EXPECT_EQ(page().tools_status->text(), QStringLiteral("Ready \u2713"));
        EXPECT_EQ(page().phone_status->text(), c.phone_status);
        EXPECT_EQ(page().usb_status->text(), c.usb_status);
        EXPECT_EQ(page().summary->text(), c.summary);
        // Only the end of the note is compared, since the note may begin with other text.
        EXPECT_TRUE(window->backup_note->text().endsWith(c.note))
            << window->backup_note->text().toStdString();
        EXPECT_EQ(page().connect_callout->isVisibleTo(&page()), c.callout);
        EXPECT_EQ(page().trust_btn->isVisibleTo(&page()), c.trust_button);
        EXPECT_EQ(page().fix_trust_btn->isVisibleTo(&page()), c.fix_trust);
        EXPECT_EQ(backup_tab_enabled(), c.backup_tab);
        EXPECT_EQ(window->workflow_tabs->tabToolTip(1),
                  QStringLiteral("Complete all three Pre-Check items before creating a new iPhone backup."));
        EXPECT_EQ(window->stack->currentIndex(), 0);
    }
    // Several phones: the Backup page warns and will not start.
    window.reset();
    // Two phones again, this time to check the Backup page, which warns and keeps Start disabled.
    fresh_fake().add_device(OLD_UDID);
    fake->add_device(NEW_UDID);
    open_window();
    EXPECT_TRUE(window->backup_page->warning_panel->isVisibleTo(window->backup_page));
    EXPECT_EQ(window->backup_page->warning_heading->text(),
              QStringLiteral("Multiple Apple Devices Detected"));
    EXPECT_FALSE(window->backup_page->start_btn->isEnabled());
}

TEST_F(PrecheckTest, TrustIPhoneMakesAnUntrustedPhoneReady) {
    fresh_fake().add_device(OLD_UDID, QStringLiteral("pending"));
    open_window();
    ASSERT_TRUE(page().trust_btn->isVisibleTo(&page()));
    // The phone has no pairing record for this PC: asking puts up its Trust dialog, which the user approves.
    fake->device(OLD_UDID)["trust"] = "no_record";
    fake->device(OLD_UDID)["on_pair"] = "trust";
    fake->save();
    page().trust_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->device_check->phone_ready(); }, 30000))
        << page().summary->text().toStdString();
    EXPECT_EQ(page().phone_status->text(), QStringLiteral("Connected + trusted \u2713"));
    EXPECT_FALSE(page().trust_btn->isVisibleTo(&page()));
    EXPECT_TRUE(backup_tab_enabled());
    EXPECT_EQ(window->workflow_tabs->tabToolTip(1), QStringLiteral("Create a new iPhone backup"));
}

TEST_F(PrecheckTest, CountsDownOnceAndStopsWhenTheUserLeaves) {
    fresh_fake().add_device(OLD_UDID);
    // Slow enough ticks to leave the page while the countdown runs.
    start_window(200);
    QStringList shown;
    ASSERT_TRUE(wait_until(
        [&] {
            const QString text = page().summary->text();
            if (text.startsWith(QStringLiteral("Pre-Check Completed")) &&
                (shown.isEmpty() || shown.back() != text)) {
                shown << text;
            }
            return window->stack->currentIndex() == 1;
        },
        10000));
    EXPECT_EQ(shown.front(), QStringLiteral("Pre-Check Completed \u2713  Opening Tab 2 in 10..."));
    EXPECT_EQ(shown.back(), QStringLiteral("Pre-Check Completed \u2713  Opening Tab 2 in 1..."));
    // Once the tab opens, the countdown text gives way to the ready summary.
    EXPECT_EQ(page().summary->text(),
              QStringLiteral("Ready \u2713  Your PC and iPhone are ready for backup."));

    // A later ready check does not count down again.
    window->stack->setCurrentIndex(0);
    page().recheck_btn->click();
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "deviceCheckJob").busy(); }));
    // 500 ms is long enough for several 30 ms ticks, so a new countdown would already have shown.
    test::pump(500);
    EXPECT_EQ(window->stack->currentIndex(), 0);
    EXPECT_FALSE(window->device_check->_precheck_countdown_active);

    // "Create Another Backup" allows it once more; switching to the Export page stops it.
    window->_allow_precheck_auto_advance = true;
    page().recheck_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->device_check->_precheck_countdown_active; }));
    window->stack->setCurrentIndex(2);
    test::pump(2500);
    EXPECT_EQ(window->stack->currentIndex(), 2);
    EXPECT_FALSE(window->device_check->_precheck_countdown_active);
}

// "Re-check" pressed while the countdown runs stops it, and the check it starts does not count down a
// second time: once counted down, the Backup tab does not open by itself again.
TEST_F(PrecheckTest, ReCheckDuringTheCountdownDoesNotStartASecondOne) {
    fresh_fake().add_device(OLD_UDID);
    // 300 ms ticks keep the countdown running long enough to press Re-check during it.
    start_window(300);
    ASSERT_TRUE(wait_until([&] { return window->device_check->_precheck_countdown_active; }, 10000));
    page().recheck_btn->click();
    // Checked right after the click: the countdown is stopped at once, not when the new check
    // ends.
    EXPECT_FALSE(window->device_check->_precheck_countdown_active);
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "deviceCheckJob").busy(); }));
    EXPECT_TRUE(window->device_check->all_ready());
    test::pump(1000);
    EXPECT_FALSE(window->device_check->_precheck_countdown_active);
    EXPECT_FALSE(page().summary->text().startsWith(QStringLiteral("Pre-Check Completed")))
        << page().summary->text().toStdString();
    EXPECT_EQ(window->stack->currentIndex(), 0) << "the Backup tab was not opened by itself";
}

// A phone may be named anything, markup included: its name and the tools' words are shown as written.
TEST_F(PrecheckTest, ThePhonesNameAndToolTextsAreShownAsWrittenNeverAsMarkup) {
    // A device name that looks like HTML. Every label below must show it as literal text, which is
    // what PlainText text format ensures.
    const QString name = QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\">Ann");
    fresh_fake().add_device(OLD_UDID)["values"]["DeviceName"] = name.toStdString();
    fake->save();
    open_window();
    EXPECT_EQ(window->backup_note->text(), name + QStringLiteral(" connected"));
    // The device label starts with the name, followed by a double space and other text.
    EXPECT_EQ(window->backup_page->device_label->text().section(QStringLiteral("  "), 0, 0), name);
    for (const QLabel* label :
         {window->backup_note, window->backup_page->device_label, window->backup_page->status_label,
          page().summary, window->status, window->alternate_backup_panel->alt_backup_status_label}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // An error that quotes a tool is shown as written, its technical details too.
    dialogs::ScriptedDialogs dialogs;
    window->show_error(QStringLiteral("Could not trust iPhone"),
                       QStringLiteral("Could not establish iPhone trust/pairing. <b>ERROR</b>: device "
                                      "<img src=x> said no."));
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text_format, Qt::PlainText);
    QMessageBox box;
    // The recorded message is applied to a real QMessageBox to check that its informative label is
    // also plain text. qt_msgbox_informativelabel is Qt's object name for that label.
    dialogs::fill_message_box(box, dialogs.messages()[0]);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    const auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
}

TEST_F(PrecheckTest, UsbSpeedHelpFollowsThePhonesCapability) {
    struct Case {
        QString product_type;
        QByteArray speed;
        QString status;
        bool help;
    };
    // At 480 the help button shows for iPhone17,1 and iPhone20,1 but not for iPhone15,2. At 5000
    // it does not show for iPhone17,1.
    const Case cases[] = {
        {QStringLiteral("iPhone15,2"), "480", QStringLiteral("Ready - USB 2 / High Speed \u2713"), false},
        {QStringLiteral("iPhone17,1"), "480", QStringLiteral("Ready - USB 2 / High Speed \u2713"), true},
        {QStringLiteral("iPhone20,1"), "480", QStringLiteral("Ready - USB 2 / High Speed \u2713"), true},
        {QStringLiteral("iPhone17,1"), "5000", QStringLiteral("Fast - USB 3 / SuperSpeed \u2713"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product_type.toStdString() + " at " + c.speed.toStdString());
        window.reset();
        fresh_fake().add_device(OLD_UDID)["values"]["ProductType"] = c.product_type.toStdString();
        fake->save();
        open_window(true, c.speed);
        EXPECT_EQ(page().usb_status->text(), c.status);
        EXPECT_EQ(page().speed_help_btn->isVisibleTo(&page()), c.help);
        if (c.help) {
            dialogs::ScriptedDialogs dialogs;
            page().speed_help_btn->click();
            ASSERT_EQ(dialogs.messages().size(), 1u);
            EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Speeding up your iPhone backup"));
            EXPECT_EQ(dialogs.messages()[0].text,
                      QStringLiteral("Your current USB connection is working normally."));
        }
    }
}

// The Pre-Check's fix buttons: while the fix runs the controls are busy and a second request is
// refused; whatever the outcome, the PC and phone are checked anew.
TEST_F(PrecheckTest, InstallingTheToolsReportsItsEndingAndChecksAgain) {
    struct Case {
        const char* name;
        std::function<QString()> finish;
        QString status, error;
    };
    // Cases: the install returns a tag, returns an empty string, or throws. The empty tag drops
    // "v..." from the status, and the throw becomes an error message with the Error's text.
    const Case cases[] = {
        {"installed with a release tag", [] { return QStringLiteral("v1.4.0"); },
         QStringLiteral("Backup tools v1.4.0 installed. Checking connection..."), QString()},
        {"installed without one", [] { return QString(); },
         QStringLiteral("Backup tools installed. Checking connection..."), QString()},
        {"the download failed",
         []() -> QString { throw Error(QStringLiteral("The download of the backup tools failed.")); },
         QStringLiteral("Backup tools could not be installed."),
         QStringLiteral("The download of the backup tools failed.")},
    };
    fresh_fake().add_device(OLD_UDID, QStringLiteral("pending"));
    open_window();
    DeviceCheck& check = *window->device_check;
    BackupPage& backup = *window->backup_page;
    const auto checks = count_checks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs::ScriptedDialogs dialogs;
        QSemaphore release;
        std::atomic<int> installs = 0;
        // The hook reports a status and counts itself. It then blocks on the semaphore until the
        // test releases it, so the test can inspect the busy controls, and finally returns or
        // throws per the case.
        live.device.install_tools = [&](const StatusCallback& status) {
            status(QStringLiteral("Downloading backup tools..."));
            ++installs;
            release.acquire();
            return c.finish();
        };
        check.install_direct_backup_tools();
        // Running: the install has reported its first step (a refresh of the phone's state may write the
        // status line after it, so the line itself is checked only at the end).
        ASSERT_TRUE(wait_until([&] { return installs.load() == 1; }));
        for (QPushButton* button : {page().recheck_btn, page().trust_btn, page().fix_trust_btn,
                                    page().tools_btn, backup.start_btn, backup.enable_encryption_btn}) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
        EXPECT_TRUE(backup.progress->isVisibleTo(&backup));
        // A second request while the first is still blocked; it must be refused, so installs stays
        // at 1.
        check.install_direct_backup_tools();
        release.release();
        ASSERT_TRUE(wait_until([&] { return !test::job(*window, "toolsInstallJob").busy(); }, 20000));
        EXPECT_EQ(installs.load(), 1) << "a second install while one runs is refused";
        EXPECT_EQ(backup.status_label->text(), c.status);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(dialogs.messages().empty());
            EXPECT_EQ(window->status->text(), QStringLiteral("Local iPhone backup tools installed."));
        } else {
            ASSERT_EQ(dialogs.messages().size(), 1u);
            EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Could not install backup tools"));
            EXPECT_EQ(dialogs.messages()[0].text, c.error);
        }
        EXPECT_TRUE(page().recheck_btn->isEnabled());
        EXPECT_FALSE(backup.progress->isVisibleTo(&backup));
        // Taken after the install job has ended. The counter must then rise again, showing that
        // the install triggered a new check.
        const int before = *checks;
        ASSERT_TRUE(wait_until([&] {
            return *checks > before && !test::job(*window, "deviceCheckJob").busy();
        })) << "checked anew after the install";
    }
}

TEST_F(PrecheckTest, StartingAStoppedServiceShowsEachKindOfResult) {
    fresh_fake();
    open_window();
    DeviceCheck& check = *window->device_check;
    BackupPage& backup = *window->backup_page;

    // A stopped service is started by its own name.
    DirectBackupState stopped = *check.direct_state;
    stopped.service_present = true;
    stopped.service_running = false;
    stopped.service_name = QStringLiteral("usbmuxd");
    check.direct_state = stopped;
    QStringList started;
    // Records which service name was asked for, and reports success with the text the status label
    // should then show.
    live.device.start_service = [&](const QString& name) {
        started << name;
        return std::pair<bool, QString>(true, QStringLiteral("Apple Connection Service started."));
    };
    check.direct_service_action();
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "serviceStartJob").busy(); }));
    EXPECT_EQ(started, QStringList{QStringLiteral("usbmuxd")});
    EXPECT_EQ(backup.status_label->text(), QStringLiteral("Apple Connection Service started."));
    ASSERT_TRUE(wait_until([&] {
        return !test::job(*window, "deviceCheckJob").busy() && check.service_ready();
    })) << "checked anew after the start";

    struct Case {
        const char* name;
        QString message;
        QString title, text, detail, status;
    };
    const Case failures[] = {
        {"a restart is advised", QStringLiteral("RESTART_RECOMMENDED: the service unit was just installed."),
         QStringLiteral("Restart Required"),
         QStringLiteral("Apple Connection Service was installed, but your system may need to restart before "
                        "it can run."),
         QStringLiteral(
             "Restart your PC, then reopen Quillbrook and run Pre-Check again.\n\nthe service unit was "
             "just installed."),
         QStringLiteral("Apple Connection Service may require a restart.")},
        {"the start failed with a reason", QStringLiteral("usbmuxd.service failed: permission denied"),
         QStringLiteral("Apple Connection Service failed to start"),
         QStringLiteral("usbmuxd.service failed: permission denied"), QString(),
         QStringLiteral("Apple Connection Service failed to start.")},
        {"the start failed without one", QString(),
         QStringLiteral("Apple Connection Service failed to start"),
         QStringLiteral("The system could not start the Apple Connection Service."), QString(),
         QStringLiteral("Apple Connection Service failed to start.")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        dialogs::ScriptedDialogs dialogs;
        // Feeds each failure straight to the result handler. A RESTART_RECOMMENDED: prefix turns
        // into a restart dialog with the rest of the message appended to its detail. Any other
        // text is shown as the error itself. An empty message gets a generic sentence.
        check._direct_service_started(false, c.message);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].title, c.title);
        EXPECT_EQ(dialogs.messages()[0].text, c.text);
        EXPECT_EQ(dialogs.messages()[0].informative_text, c.detail);
        EXPECT_EQ(backup.status_label->text(), c.status);
    }
}

// Without the service installed the button installs Apple's connection support through the system's
// package manager, asking first, and watches the installer until it ends.
TEST_F(PrecheckTest, InstallingAppleSupportAsksFirstAndWatchesTheInstaller) {
    fresh_fake();
    open_window(false);
    DeviceCheck& check = *window->device_check;
    BackupPage& backup = *window->backup_page;
    ASSERT_TRUE(page().service_btn->isVisibleTo(&page()));
    const auto checks = count_checks();
    int launches = 0;
    int exit_code = 0;
    // exit_code is captured by reference and read at each launch. The shell sleeps 0.3 s and then
    // exits with it, so the window must poll a process that is really running.
    live.device.apple_installer_available = [] { return true; };
    live.device.launch_apple_install = [&] {
        ++launches;
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("sleep 0.3; exit %1").arg(exit_code)});
        return process;
    };

    {
        // No package manager that can ask for administrator rights: say so and launch nothing.
        dialogs::ScriptedDialogs dialogs;
        // With no installer available the button only explains why, and nothing is launched.
        live.device.apple_installer_available = [] { return false; };
        page().service_btn->click();
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Package manager required"));
        live.device.apple_installer_available = [] { return true; };
        // The user cancels the permission question.
        dialogs.answer(QStringLiteral("Cancel"));
        page().service_btn->click();
        ASSERT_EQ(dialogs.messages().size(), 2u);
        const dialogs::Message& ask = dialogs.messages()[1];
        EXPECT_EQ(ask.title, QStringLiteral("Administrator permission required"));
        EXPECT_EQ(ask.text, QStringLiteral("Quillbrook needs to install Apple iPhone connection support."));
        EXPECT_TRUE(
            ask.informative_text.endsWith(QStringLiteral("This is normally a one-time setup on this PC.")));
        // The permission question's default button is "Continue"; answering "Cancel" launches
        // nothing.
        EXPECT_EQ(ask.default_button, QStringLiteral("Continue"));
        EXPECT_EQ(launches, 0);
    }
    {
        // The installer fails: both texts carry its code, and the button can be used again.
        dialogs::ScriptedDialogs dialogs;
        exit_code = 1;
        dialogs.answer(QStringLiteral("Continue"));
        page().service_btn->click();
        EXPECT_EQ(launches, 1);
        EXPECT_FALSE(page().service_btn->isEnabled());
        EXPECT_EQ(backup.status_label->text(),
                  QStringLiteral(
                      "Installing Apple connection support. Follow any system prompts, then return here."));
        EXPECT_TRUE(backup.progress->isVisibleTo(&backup));
        // A second request while the installer runs starts nothing; launches stays 1.
        check.direct_service_action();
        EXPECT_EQ(launches, 1) << "one installer at a time";
        // The button is enabled again only once the installer process has ended.
        ASSERT_TRUE(wait_until([&] { return page().service_btn->isEnabled(); }));
        EXPECT_EQ(backup.status_label->text(), QStringLiteral("Apple support installer ended with code 1."));
        EXPECT_FALSE(backup.progress->isVisibleTo(&backup));
        ASSERT_EQ(dialogs.messages().size(), 2u);
        EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Apple support installation"));
        EXPECT_EQ(dialogs.messages()[1].text,
                  QStringLiteral("The Apple connection support installer ended with code 1. You can retry or "
                                 "install it manually."));
    }
    {
        // The installer succeeds: the PC is checked again.
        dialogs::ScriptedDialogs dialogs;
        exit_code = 0;
        dialogs.answer(QStringLiteral("Continue"));
        page().service_btn->click();
        ASSERT_TRUE(wait_until([&] {
            return backup.status_label->text() ==
                   QStringLiteral("Apple connection support installed. Checking service...");
        }));
        ASSERT_TRUE(wait_until([&] { return *checks > 0 && !test::job(*window, "deviceCheckJob").busy(); }))
            << "checked anew";
        // Only the permission question appears; success raises no further message.
        EXPECT_EQ(dialogs.messages().size(), 1u);
    }
    {
        // The installer cannot be started.
        dialogs::ScriptedDialogs dialogs;
        // A launcher that throws: its Error text becomes the message, with no process to watch.
        live.device.launch_apple_install = []() -> std::unique_ptr<QProcess> {
            throw Error(QStringLiteral("pkexec could not be started."));
        };
        dialogs.answer(QStringLiteral("Continue"));
        check.direct_service_action();
        ASSERT_EQ(dialogs.messages().size(), 2u);
        EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Could not install Apple support"));
        EXPECT_EQ(dialogs.messages()[1].text, QStringLiteral("pkexec could not be started."));
    }
    {
        // The window does not wait for the installer to start: when the system finds that it cannot, the
        // poll says so, and does not take it for an install that ended well.
        dialogs::ScriptedDialogs dialogs;
        // The launcher returns a process whose start fails later, inside QProcess. The poll must
        // report that failure, not treat it as an install that ended with code 0.
        live.device.launch_apple_install = [] {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("/nonexistent/apple-support-installer"), QStringList());
            return process;
        };
        dialogs.answer(QStringLiteral("Continue"));
        check.direct_service_action();
        ASSERT_TRUE(wait_until([&] { return dialogs.messages().size() == 2u; }));
        EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Could not install Apple support"));
        EXPECT_TRUE(
            dialogs.messages()[1].text.startsWith(QStringLiteral("The installer could not be started: ")))
            << dialogs.messages()[1].text.toStdString();
        EXPECT_TRUE(page().service_btn->isEnabled());
        EXPECT_EQ(backup.status_label->text(), QStringLiteral("Apple connection support was not installed."));
    }
}

// "Fix Trust" resets this PC's pairing with the phone after asking, then keeps asking the phone to
// trust the PC until it does.
TEST_F(PrecheckTest, ResettingTrustAsksFirstThenRepairsUntilThePhoneTrusts) {
    fresh_fake();
    open_window();
    {
        dialogs::ScriptedDialogs dialogs;
        // With no phone attached, Fix Trust only reports that no iPhone was found.
        window->device_check->fix_trust_connection();
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("No iPhone detected"));
    }
    window.reset();
    fresh_fake().add_device(OLD_UDID, QStringLiteral("pending"));
    open_window();
    // Stops the countdown from switching tabs while the repair checks run.
    window->_allow_precheck_auto_advance = false;
    // True if any recorded idevicepair call has "unpair" among its arguments.
    const auto unpaired = [&] {
        const std::vector<nlohmann::json> calls = fake->calls_of(QStringLiteral("idevicepair"));
        return std::any_of(calls.begin(), calls.end(), [](const nlohmann::json& call) {
            return call["args"].dump().find("unpair") != std::string::npos;
        });
    };
    {
        dialogs::ScriptedDialogs dialogs;
        // Declining the confirmation starts no pairing job and unpairs nothing.
        dialogs.answer(QStringLiteral("Cancel"));
        page().fix_trust_btn->click();
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Reset iPhone trust"));
        EXPECT_FALSE(test::job(*window, "pairingJob").busy());
        EXPECT_FALSE(unpaired());
    }
    // Paired meanwhile, so the reset has a record to remove; the phone trusts the PC again when asked.
    fake->device(OLD_UDID)["trust"] = "trusted";
    fake->device(OLD_UDID)["on_pair"] = "trust";
    fake->save();
    dialogs::ScriptedDialogs dialogs;
    dialogs.answer(QStringLiteral("Reset Trust"));
    page().fix_trust_btn->click();
    // Re-check is disabled as soon as the reset starts.
    EXPECT_FALSE(page().recheck_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return dialogs.messages().size() == 2u; }, 20000));
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Trust reset"));
    EXPECT_TRUE(dialogs.messages()[1].text.endsWith(QStringLiteral("Avoid USB hubs if possible.")));
    EXPECT_TRUE(unpaired());
    // After the reset, 15 repair re-checks are scheduled.
    EXPECT_EQ(window->device_check->_trust_repair_remaining, 15);
    // The guidance stays until the repair's first re-check, 1.2 s after the reset, which a loaded machine
    // may already have begun.
    EXPECT_TRUE(
        page().summary->text() ==
            QStringLiteral("Disconnect your iPhone, reconnect it, unlock it, and tap Trust when prompted. "
                           "Quillbrook will re-check automatically.") ||
        test::job(*window, "deviceCheckJob").busy())
        << page().summary->text().toStdString();
    // The snapshot that shows the phone trusted ends the repair checks.
    ASSERT_TRUE(wait_until([&] { return window->device_check->phone_ready(); }, 30000))
        << page().summary->text().toStdString();
    EXPECT_EQ(page().summary->text(),
              QStringLiteral("Ready \u2713  Your PC and iPhone are ready for backup."));
    // The repair counter is cleared once a check sees the phone trusted.
    EXPECT_EQ(window->device_check->_trust_repair_remaining, 0);
    EXPECT_TRUE(window->device_check->phone_ready());
    // No message beyond the confirmation and "Trust reset" appears while the repair runs.
    EXPECT_EQ(dialogs.messages().size(), 2u);
}

} // namespace
} // namespace qb
