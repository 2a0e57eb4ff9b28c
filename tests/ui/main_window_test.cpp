/*
 * Tests the main window shell: its initial size for a given screen area, the widgets and settings
 * it sets up at construction, the start-up timers and first-launch guide, and the header buttons.
 * It also checks how the workflow tab bar and page stack keep each other in step, including the
 * locked Backup tab, the one-time success banner and sideways scrolling in a narrow window.
 * Services are replaced by recorders that log each call by name and time. Dialogs are scripted so
 * that they record their titles and return preset answers.
 */
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/footer_bar.h"
#include "ui/header_bar.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QToolTip>

namespace qb {
namespace {

using test::CallRecorder;
using test::pump;
using test::UiTest;
using test::wait_until;

class MainWindowTest : public UiTest {};

// Sends a left press and release at pos in widget coordinates, with the global position mapped
// from the widget, so the tab bar handles it as a user click rather than a programmatic change.
void press(QWidget* widget, const QPoint& pos) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Each case pairs an available screen area with the expected window size. With no screen (nullopt)
// the size is 1000x740, and a 600x400 area gives 700x520, larger than the area itself.
TEST(MainWindowSize, FollowsTheAvailableScreenArea) {
    struct Case {
        std::optional<QSize> available;
        QSize expected;
    };
    const Case cases[] = {
        {QSize(1920, 1040), QSize(1100, 820)}, {QSize(1280, 680), QSize(1100, 598)},
        {QSize(1024, 728), QSize(921, 640)},   {QSize(600, 400), QSize(700, 520)},
        {std::nullopt, QSize(1000, 740)},      {QSize(1000, 800), QSize(900, 704)},
    };
    for (const Case& c : cases) {
        // The failure message names the case by its area, with -1x-1 for the case without a
        // screen.
        EXPECT_EQ(MainWindow::initial_window_size(c.available), c.expected)
            << (c.available ? c.available->width() : -1) << "x" << (c.available ? c.available->height() : -1);
    }
}

TEST_F(MainWindowTest, BuildsTheShell) {
    // A workspace of a process that is gone is removed at construction; the store's theme is normalised.
    const QString abandoned =
        workspace_root() + QStringLiteral("/job-999999999-conversation-list-0123456789");
    // The folder name carries the id of a process that does not exist, so construction is expected
    // to remove it as abandoned.
    ASSERT_TRUE(QDir().mkpath(abandoned));
    // A lower-case dark is stored to show that only the exact value Dark is kept; construction
    // writes Light in its place.
    QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .setValue(QStringLiteral("theme"), QStringLiteral("dark"));

    MainWindow window(test::services());
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillbrook 1.0.0"));
    EXPECT_EQ(window.minimumSize(), QSize(640, 480));
    // The expected size comes from the same function applied to the primary screen's available
    // area.
    EXPECT_EQ(window.size(),
              MainWindow::initial_window_size(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_EQ(window.theme(), QStringLiteral("Light"));
    EXPECT_EQ(window.settings().value(QStringLiteral("theme")).toString(), QStringLiteral("Light"))
        << "anything but \"Dark\" is stored as Light";

    EXPECT_EQ(window.main_scroll->objectName(), QStringLiteral("mainScroll"));
    EXPECT_EQ(window.main_scroll->widget(), window.root);
    EXPECT_EQ(window.root->objectName(), QStringLiteral("root"));
    EXPECT_EQ(window.header->revision->text(), QStringLiteral("Rev 1.0.0"));
    EXPECT_EQ(window.backup_note->objectName(), QStringLiteral("backupNote"));
    EXPECT_EQ(window.backup_note->text(), QStringLiteral("Connect your iPhone or choose an existing backup"));
    EXPECT_FALSE(window.header->wordmark->pixmap().isNull()) << "the shipped wordmark image";
    EXPECT_EQ(window.update_btn->text(), QStringLiteral("Check for Updates"));
    EXPECT_EQ(window.status->text(), QStringLiteral("Ready"));

    // The Backup tab starts disabled while Pre-Check and Export are open, and each of the three
    // stack pages is a card.
    ASSERT_EQ(window.workflow_tabs->count(), 3);
    EXPECT_EQ(window.workflow_tabs->tabText(0), QStringLiteral("1. Pre-Check"));
    EXPECT_EQ(window.workflow_tabs->tabText(1), QStringLiteral("2. Backup"));
    EXPECT_EQ(window.workflow_tabs->tabText(2), QStringLiteral("3. Export"));
    EXPECT_TRUE(window.workflow_tabs->isTabEnabled(0));
    EXPECT_FALSE(window.workflow_tabs->isTabEnabled(1));
    EXPECT_TRUE(window.workflow_tabs->isTabEnabled(2));
    ASSERT_EQ(window.stack->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(window.stack->widget(i)->objectName(), QStringLiteral("card"));
    }
    EXPECT_EQ(window.stack->currentIndex(), 0);
}

TEST_F(MainWindowTest, StartUpTimersAndTheGuideOnFirstShowOnly) {
    QSettings store(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"));
    // Both keys are removed so this run counts as a first launch with an update check due.
    store.remove(QStringLiteral("first_launch_guide_hidden"));
    // The automatic update check asks the service only when the last check is a week old.
    store.remove(QStringLiteral("last_update_check"));
    CallRecorder recorder;
    dialogs::ScriptedDialogs dialogs;
    // Rejecting closes the guide at once, and the recorder logs the time it opened alongside the
    // service calls.
    dialogs.answer_dialog([&recorder](QDialog&) {
        recorder.record(QStringLiteral("guide"));
        return int(QDialog::Rejected);
    });
    MainWindow window(test::recorded_services(recorder));
    window.show();
    // The guide's delay counts from the first show, which can itself take a while on a cold font cache.
    ASSERT_TRUE(wait_until(
        [&] {
            return recorder.calls().contains(QStringLiteral("update check")) &&
                   recorder.calls().contains(QStringLiteral("guide"));
        },
        10000));
    // A short extra pump lets any late duplicate call arrive before the counts are checked.
    pump(100);

    // The device check is due twice (100 ms from the Pre-Check page, 250 ms from start-up), then the
    // backup scan and the update check; the guide 850 ms after the first show.
    QStringList startup = recorder.calls();
    // The guide is removed from the copy because its place among the other calls is not fixed;
    // only its count is checked.
    startup.removeAll(QStringLiteral("guide"));
    EXPECT_EQ(startup, (QStringList{QStringLiteral("device check"), QStringLiteral("device check"),
                                    QStringLiteral("backup scan"), QStringLiteral("update check")}));
    EXPECT_EQ(recorder.count(QStringLiteral("guide")), 1);
    EXPECT_EQ(dialogs.dialog_titles(), std::vector<QString>{QStringLiteral("Welcome to Quillbrook")});
    // Timers of two seconds and more may fire up to 5% early.
    EXPECT_GE(recorder.times().last(), 2000) << "update check after about 2.5 s";

    window.hide();
    window.show();
    // 1100 ms is past the guide's 850 ms delay, so a second guide would have opened by now.
    pump(1100);
    EXPECT_EQ(dialogs.dialog_titles().size(), 1u) << "showing again does not reopen the guide";
}

TEST_F(MainWindowTest, HeaderButtonsAreLive) {
    CallRecorder recorder;
    dialogs::ScriptedDialogs dialogs;
    MainWindow window(test::recorded_services(recorder));
    // Clicking opens the welcome guide at once, without showing the window or waiting for a timer.
    window.header->getting_started_btn->click();
    EXPECT_EQ(dialogs.dialog_titles(), std::vector<QString>{QStringLiteral("Welcome to Quillbrook")})
        << "opens even when hidden";
    window.header->guide_book_btn->click();
    EXPECT_EQ(dialogs.dialog_titles().back(), QStringLiteral("Quillbrook Guide Book"));
    EXPECT_TRUE(window.theme_toggle->isEnabled());
    EXPECT_TRUE(window.update_btn->isEnabled());
    // The update button must carry a real tooltip, not the text used for features that are
    // unavailable.
    EXPECT_NE(window.update_btn->toolTip(), QStringLiteral("Not available in this version."));
}

TEST_F(MainWindowTest, GuideStaysHiddenWhenTheUserHidIt) {
    QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .setValue(QStringLiteral("first_launch_guide_hidden"), true);
    CallRecorder recorder;
    dialogs::ScriptedDialogs dialogs;
    MainWindow window(test::recorded_services(recorder));
    window.show();
    // 1200 ms is past the guide's delay, so an empty title list means no guide was scheduled.
    pump(1200);
    EXPECT_TRUE(dialogs.dialog_titles().empty());
}

TEST_F(MainWindowTest, TabBarAndStackStayInStep) {
    CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    window.show();
    // Calls from the first 300 ms are cleared, so only calls caused by the tab changes below are
    // counted.
    pump(300);
    recorder.clear();
    int tab_changes = 0;
    // Counts only signals from the tab bar, to tell a user tab change apart from the bar silently
    // following the stack.
    QObject::connect(window.workflow_tabs, &QTabBar::currentChanged, &window,
                     [&tab_changes] { ++tab_changes; });
    EXPECT_TRUE(window.precheck_header_status->isVisibleTo(&window));

    // Code moves the stack; the tab bar follows silently, and the quiet rules check comes 50 ms later.
    window.stack->setCurrentIndex(2);
    EXPECT_EQ(window.workflow_tabs->currentIndex(), 2);
    EXPECT_EQ(tab_changes, 0) << "the tab-change handling does not run again";
    EXPECT_FALSE(window.precheck_header_status->isVisibleTo(&window));
    // On the Export page both the stack and its block take extra height (Expanding); back on
    // Pre-Check the stack returns to Preferred.
    EXPECT_EQ(window.stack->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(window.workflow_block->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(recorder.count(QStringLiteral("rules check")), 0) << "not at once";
    ASSERT_TRUE(wait_until([&] { return recorder.count(QStringLiteral("rules check")) == 1; }));

    // The user goes back to the Pre-Check tab: the stack follows and the page asks for a device check
    // (none known yet), and the page no longer moves on by itself.
    EXPECT_TRUE(window._allow_precheck_auto_advance);
    // Clicking the tab, instead of setting the index, takes the user path, which turns off the
    // Pre-Check page's automatic move onward.
    press(window.workflow_tabs, window.workflow_tabs->tabRect(0).center());
    EXPECT_EQ(window.stack->currentIndex(), 0);
    EXPECT_EQ(tab_changes, 1);
    EXPECT_FALSE(window._allow_precheck_auto_advance);
    EXPECT_EQ(window.stack->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_TRUE(window.precheck_header_status->isVisibleTo(&window));
    // Returning to Pre-Check asks for this device check. The recorder was cleared, so it is the
    // first one counted.
    EXPECT_TRUE(wait_until([&] { return recorder.count(QStringLiteral("device check")) == 1; }));

    // Every arrival on the Export page schedules one more quiet check, though this run has had one.
    press(window.workflow_tabs, window.workflow_tabs->tabRect(2).center());
    EXPECT_EQ(window.stack->currentIndex(), 2);
    // The second arrival on Export adds a second rules check, and the pump after it shows that no
    // third one follows.
    EXPECT_TRUE(wait_until([&] { return recorder.count(QStringLiteral("rules check")) == 2; }));
    pump(200);
    EXPECT_EQ(recorder.count(QStringLiteral("rules check")), 2);
}

TEST_F(MainWindowTest, NewBackupBannerShowsOnceOnTheExportPage) {
    CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    const QWidget* banner = window.export_page->success_banner;
    // The flag is set directly. The banner shows on the next arrival at Export, and leaving the
    // page clears the flag.
    window._new_backup_success_banner = true;
    window.stack->setCurrentIndex(2);
    EXPECT_TRUE(banner->isVisibleTo(window.export_page));
    window.stack->setCurrentIndex(1);
    EXPECT_FALSE(banner->isVisibleTo(window.export_page));
    EXPECT_FALSE(window._new_backup_success_banner);
    window.stack->setCurrentIndex(2);
    EXPECT_FALSE(banner->isVisibleTo(window.export_page)) << "coming back does not show it again";
}

TEST_F(MainWindowTest, LockedBackupTabKeepsThePage) {
    MainWindow window(test::services());
    window.show();
    const QPoint backup_tab = window.workflow_tabs->tabRect(1).center();
    // A ToolTip help event at the centre of the disabled Backup tab makes the bar show its
    // explanation.
    QHelpEvent hover(QEvent::ToolTip, backup_tab, window.workflow_tabs->mapToGlobal(backup_tab));
    QApplication::sendEvent(window.workflow_tabs, &hover);
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("Complete all three Pre-Check items before creating a new iPhone backup."));
    test::hide_tooltip();

    // Clicking the locked tab shows the same tip again and leaves both the stack and the bar on
    // Pre-Check.
    press(window.workflow_tabs, backup_tab);
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("Complete all three Pre-Check items before creating a new iPhone backup."));
    EXPECT_EQ(window.stack->currentIndex(), 0);
    EXPECT_EQ(window.workflow_tabs->currentIndex(), 0);
    test::hide_tooltip();

    // Once the tab is enabled, the same click moves the stack to the Backup page.
    window.workflow_tabs->setTabEnabled(1, true);
    press(window.workflow_tabs, backup_tab);
    EXPECT_EQ(window.stack->currentIndex(), 1);
}

TEST_F(MainWindowTest, NarrowWindowScrollsSidewaysInsteadOfSqueezingTheExportPage) {
    CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    window.show();
    window.stack->setCurrentIndex(2);
    ExportPage& page = *window.export_page;
    // The load card at work, with one of the longest status texts a load sends.
    page.load_activity_text->setText(
        QStringLiteral("Checking attachment availability... 123,456 / 234,567 references"));
    page.load_activity->show();

    // 640x480 is the window's minimum size and 1100x820 an ordinary one; only widths under 800 are
    // expected to scroll sideways.
    for (const QSize size : {QSize(640, 480), QSize(1100, 820)}) {
        window.resize(size);
        ASSERT_TRUE(wait_until([&] { return window.width() == size.width(); }));
        // Layouts settle in their own time on a busy machine: wait for the state checked below (the
        // checks then say what is wrong when it never comes).
        const auto settled = [&] {
            for (const QWidget* widget : page.findChildren<QWidget*>()) {
                if (widget->isVisibleTo(&page) && widget->width() < widget->minimumSizeHint().width()) {
                    return false;
                }
            }
            return (window.main_scroll->horizontalScrollBar()->maximum() > 0) == (size.width() < 800);
        };
        // The result is ignored, so the checks below report whatever state remains after the wait.
        wait_until(settled);
        for (const QWidget* widget : page.findChildren<QWidget*>()) {
            // Widgets hidden on the page, or with no minimum width, are skipped.
            if (!widget->isVisibleTo(&page) || widget->minimumSizeHint().width() <= 0) {
                continue;
            }
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width())
                << size.width() << " wide: " << widget->metaObject()->className() << " "
                << widget->objectName().toStdString() << " "
                << widget->property("text").toString().toStdString();
        }
        // An ordinary window shows the whole width; only a narrow one scrolls sideways.
        EXPECT_EQ(window.main_scroll->horizontalScrollBar()->maximum() > 0, size.width() < 800)
            << size.width();
    }
}

} // namespace
} // namespace qb
