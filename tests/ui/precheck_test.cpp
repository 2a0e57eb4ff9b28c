#include "direct_backup/device_state.h"
#include "support/fake_device.h"
#include "ui/backup_page.h"
#include "ui/conversation_loading.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/header_bar.h"
#include "ui/precheck_page.h"
#include "ui/worker.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace qb {
namespace {

using test::FakeDevice;
using test::NEW_UDID;
using test::OLD_UDID;
using test::wait_until;

TEST(FriendlyDeviceName, JoinsTheUsersNameWithTheModel) {
    struct Case {
        QString name, product_type, expected;
    };
    const Case cases[] = {
        {QStringLiteral("Anna's iPhone 16"), QStringLiteral("iPhone17,1"),
         QStringLiteral("Anna's iPhone 16 Pro")},
        {QStringLiteral("Work"), QStringLiteral("iPhone17,3"), QStringLiteral("Work (iPhone 16)")},
        {QString(), QStringLiteral("iPhone17,5"), QStringLiteral("iPhone 16e")},
        {QString(), QStringLiteral("iPhone12,1"), QStringLiteral("iPhone")},
        {QStringLiteral("  Bob  "), QStringLiteral("iPhone12,1"), QStringLiteral("Bob")},
        {QStringLiteral("my iphone 15"), QStringLiteral("iPhone16,2"),
         QStringLiteral("my iPhone 15 Pro Max")},
        {QStringLiteral("my iphone 15 pro max"), QStringLiteral("iPhone16,2"),
         QStringLiteral("my iphone 15 pro max")},
        {QStringLiteral("The iPhone 14 Pro of Al"), QStringLiteral("iPhone15,2"),
         QStringLiteral("The iPhone 14 Pro of Al")},
    };
    for (const Case& c : cases) {
        DirectBackupState state;
        state.device_name = c.name;
        state.product_type = c.product_type;
        EXPECT_EQ(_friendly_device_name(state), c.expected) << c.name.toStdString();
    }
}

TEST(IphoneUsb3Capability, KnownModelsOnly) {
    struct Case {
        QString product_type;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {QStringLiteral("iPhone16,1"), true},       {QStringLiteral("iPhone18,2"), true},
        {QStringLiteral("iPhone15,2"), false},      {QStringLiteral("iPhone17,3"), false},
        {QStringLiteral("iPhone18,3"), false},      {QStringLiteral("iPhone19,1"), std::nullopt},
        {QStringLiteral("iPhone,1"), std::nullopt}, {QStringLiteral("iPhoneX"), std::nullopt},
        {QStringLiteral("iPad13,1"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_iphone_usb3_capability(c.product_type), c.expected) << c.product_type.toStdString();
    }
}

class PrecheckTest : public test::UiTest {
protected:
    void open_window(bool service_installed = true, const QByteArray& usb_speed = "480") {
        window = std::make_unique<MainWindow>();
        const DeviceQuery query = test::fake_device_query(home, service_installed, usb_speed);
        window->device_check->inspect = [query] { return inspect_direct_backup_state(query); };
        window->device_check->countdown_tick_ms = 30;
        test::answer_rules_current(*window);
        ASSERT_TRUE(
            wait_until([&] { return window->device_check->direct_state && !window->direct_state_worker; }));
    }
    // The fake tools with no phone attached (made once per test: they are linked into the home).
    FakeDevice& fresh_fake() {
        if (!fake) {
            fake.emplace(home);
        }
        fake->phone()["devices"] = nlohmann::json::array();
        fake->save();
        return *fake;
    }
    PrecheckPage& page() { return *window->precheck_page; }
    bool backup_tab_enabled() { return window->workflow_tabs->isTabEnabled(1); }

    std::optional<FakeDevice> fake;
    std::unique_ptr<MainWindow> window;
};

TEST_F(PrecheckTest, StartUpWithoutToolsAsksToInstallThem) {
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
        window.reset();
        FakeDevice& phones = fresh_fake();
        for (const QString& udid : c.phones) {
            phones.add_device(udid, c.trust);
        }
        open_window();
        EXPECT_EQ(page().tools_status->text(), QStringLiteral("Ready \u2713"));
        EXPECT_EQ(page().phone_status->text(), c.phone_status);
        EXPECT_EQ(page().usb_status->text(), c.usb_status);
        EXPECT_EQ(page().summary->text(), c.summary);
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
    window = std::make_unique<MainWindow>();
    const DeviceQuery query = test::fake_device_query(home);
    window->device_check->inspect = [query] { return inspect_direct_backup_state(query); };
    window->device_check->countdown_tick_ms = 30;
    test::answer_rules_current(*window);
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
    EXPECT_EQ(page().summary->text(),
              QStringLiteral("Ready \u2713  Your PC and iPhone are ready for backup."));

    // A later ready check does not count down again.
    window->stack->setCurrentIndex(0);
    page().recheck_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->direct_state_worker; }));
    test::pump(500);
    EXPECT_EQ(window->stack->currentIndex(), 0);
    EXPECT_FALSE(window->device_check->_precheck_countdown_active);

    // "Create Another Backup" allows it once more; switching to the Export page stops it.
    window->device_check->countdown_tick_ms = 200;
    window->_allow_precheck_auto_advance = true;
    page().recheck_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->device_check->_precheck_countdown_active; }));
    window->stack->setCurrentIndex(2);
    test::pump(2500);
    EXPECT_EQ(window->stack->currentIndex(), 2);
    EXPECT_FALSE(window->device_check->_precheck_countdown_active);
}

TEST_F(PrecheckTest, UsbSpeedHelpFollowsThePhonesCapability) {
    struct Case {
        QString product_type;
        QByteArray speed;
        QString status;
        bool help;
    };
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
    }
}

} // namespace
} // namespace qb
