// The built-in help: the welcome dialog's remember rule on every way of closing and its two routes,
// the guide book's search, section clicks and buttons, the support summary, and the PDF guides.
#include "support/temp_home.h"
#include "ui/alternate_backup_panel.h"
#include "ui/desktop.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/getting_started.h"
#include "ui/guide_book.h"
#include "ui/header_bar.h"
#include "ui/pdf_guides.h"
#include "ui/support_summary.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>

namespace qb {
namespace {

using test::pump;
using test::UiTest;
using test::wait_until;

// Adds nothing to UiTest; it exists so these tests run under their own fixture name with the
// shared UI setup.
class HelpTest : public UiTest {};

// Opens its own QSettings under the application's organisation and name, so it reads whatever
// another instance has synced to the store. An absent key counts as false.
bool hidden_in_store() {
    return QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .value(QStringLiteral("first_launch_guide_hidden"), false)
        .toBool();
}

// Sends a press and then a release to the tree's viewport at the centre of the item's rectangle,
// so the tree's own mouse handling runs as it would for a real click. setCurrentItem would skip
// that handling. The item must be visible, because a collapsed child has no usable rectangle. The
// release carries NoButton as its held buttons because nothing is held after it.
void click_item(QTreeWidget& tree, QTreeWidgetItem* item) {
    const QPoint pos = tree.visualItemRect(item).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), QPointF(tree.viewport()->mapToGlobal(pos)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), QPointF(tree.viewport()->mapToGlobal(pos)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &release);
}

TEST_F(HelpTest, WelcomeRemembersTheTickedBoxHoweverItCloses) {
    // Four ways of closing the dialog: its two route buttons, close(), and an Escape key press
    // sent straight to the dialog.
    const std::vector<std::pair<const char*, std::function<void(GettingStartedDialog&)>>> ways{
        {"Start with New Backup", [](GettingStartedDialog& d) { d.new_backup_btn->click(); }},
        {"Go to Export", [](GettingStartedDialog& d) { d.export_btn->click(); }},
        {"window close button", [](GettingStartedDialog& d) { d.close(); }},
        {"Escape",
         [](GettingStartedDialog& d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &escape);
         }},
    };
    // Each way runs once ticked and once unticked, which gives eight runs.
    for (const auto& [name, close] : ways) {
        for (const bool ticked : {true, false}) {
            // Tags any failure with its case, for example "Escape unticked".
            SCOPED_TRACE(std::string(name) + (ticked ? " ticked" : " unticked"));
            QSettings store(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"));
            // Removing the key gives each run a first-launch store, so a ticked run cannot leak
            // into the next one.
            store.remove(QStringLiteral("first_launch_guide_hidden"));
            GettingStartedDialog dialog(store);
            dialog.show();
            ASSERT_FALSE(dialog.dont_show_again->isChecked()) << "starts unticked";
            dialog.dont_show_again->setChecked(ticked);
            close(dialog);
            EXPECT_FALSE(dialog.isVisible());
            // The key is written only when the box is ticked. An unticked close leaves it absent
            // instead of writing false.
            EXPECT_EQ(store.contains(QStringLiteral("first_launch_guide_hidden")), ticked);
            // Flushes the write so that hidden_in_store's separate QSettings sees it.
            store.sync();
            EXPECT_EQ(hidden_in_store(), ticked);
        }
    }

    // An unticked box never sets the key back to false.
    test::CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    // Presets the key to true, so the later checks can show that an unticked close leaves it
    // alone.
    window.settings().setValue(QStringLiteral("first_launch_guide_hidden"), true);
    dialogs::ScriptedDialogs scripted;
    // Shows and closes the dialog without touching the box, then hands back its result as the
    // answer.
    scripted.answer_dialog([](QDialog& dialog) {
        dialog.show();
        dialog.close();
        return dialog.result();
    });
    window.header->getting_started_btn->click();
    // The header button opens the welcome even though it is hidden, and exactly once.
    EXPECT_EQ(scripted.dialog_titles(), std::vector<QString>{QStringLiteral("Welcome to Quillbrook")});
    // Still true after the unticked close, so the earlier true was not overwritten.
    EXPECT_TRUE(hidden_in_store());
    // Not asked for, it no longer opens.
    window.show();
    // Gives any welcome scheduled for start-up over a second to appear. The count stays at one
    // because the key hides it.
    pump(1100);
    EXPECT_EQ(scripted.dialog_titles().size(), 1u);
}

TEST_F(HelpTest, FirstStartShowsWelcomeOnceUntilHidden) {
    // Clears the key so that the first window sees a first start.
    QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .remove(QStringLiteral("first_launch_guide_hidden"));
    test::CallRecorder recorder;
    {
        // The scope destroys this window before the second one is built, which models a restart
        // against the same store.
        MainWindow window(test::recorded_services(recorder));
        dialogs::ScriptedDialogs scripted;
        scripted.answer_dialog([](QDialog& dialog) {
            dialog.show();
            // Ticks the first QCheckBox found in the dialog. This relies on the remember box being
            // the dialog's only or first checkbox.
            dialog.findChild<QCheckBox*>()->setChecked(true);
            dialog.close();
            return dialog.result();
        });
        window.show();
        // The welcome opens by itself on show, and the tick must already be stored once it has
        // closed.
        ASSERT_TRUE(wait_until([&] { return !scripted.dialog_titles().empty(); }));
        EXPECT_TRUE(hidden_in_store());
        window.close();
    }
    MainWindow again(test::recorded_services(recorder));
    // A fresh recorder, so only dialogs from the second start are counted.
    dialogs::ScriptedDialogs scripted;
    again.show();
    pump(1100);
    EXPECT_TRUE(scripted.dialog_titles().empty()) << "hidden: no welcome at the next start";
    // An explicit request still opens the welcome while it is hidden.
    again.header->getting_started_btn->click();
    EXPECT_EQ(scripted.dialog_titles(), std::vector<QString>{QStringLiteral("Welcome to Quillbrook")});
    again.close();
}

TEST_F(HelpTest, WelcomeButtonsLeadToTheirPages) {
    test::CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    dialogs::ScriptedDialogs scripted;
    // Index 2 is the Export page, as the checks at the end of the test confirm.
    window.stack->setCurrentIndex(2);
    // The first page change's own rules check.
    ASSERT_TRUE(wait_until([&] { return recorder.count(QStringLiteral("rules check")) == 1; }));
    recorder.clear();
    scripted.answer_dialog([](QDialog& dialog) {
        // The route button is clicked inside the scripted answer, while the dialog is being run.
        static_cast<GettingStartedDialog&>(dialog).new_backup_btn->click();
        return dialog.result();
    });
    window.header->getting_started_btn->click();
    EXPECT_EQ(window.stack->currentIndex(), 0);
    // The device check is busy at once, before any event is pumped, and a recorded call follows
    // shortly after.
    EXPECT_TRUE(test::job(window, "deviceCheckJob").busy()) << "the device check starts at once";
    ASSERT_TRUE(wait_until([&] { return recorder.count(QStringLiteral("device check")) > 0; }));

    recorder.clear();
    scripted.answer_dialog([](QDialog& dialog) {
        static_cast<GettingStartedDialog&>(dialog).export_btn->click();
        return dialog.result();
    });
    window.header->getting_started_btn->click();
    // Right after the export route the stack is still on page 0, because the switch to Export is
    // deferred.
    EXPECT_EQ(window.stack->currentIndex(), 0) << "the Export page follows a moment later";
    ASSERT_TRUE(wait_until([&] { return recorder.calls().contains(QStringLiteral("rules check")); }));
    // The rules check comes only after the deferred switch, so by then the stack and the workflow
    // tabs both show index 2.
    EXPECT_EQ(window.stack->currentIndex(), 2) << "arrival rules ran: the automatic rules check";
    EXPECT_EQ(window.workflow_tabs->currentIndex(), 2);
}

TEST_F(HelpTest, GuideBookSearch) {
    GuideBookDialog book(guide_sections(false));
    QTreeWidget& tree = *book.tree;
    // Titles of the sections currently in the tree. Searching rebuilds the tree, so these helpers
    // are called afresh after each change.
    const auto sections = [&] {
        QStringList titles;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            titles << tree.topLevelItem(i)->text(0);
        }
        return titles;
    };
    const auto topic_count = [&] {
        int count = 0;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            count += tree.topLevelItem(i)->childCount();
        }
        return count;
    };
    const auto expanded = [&] {
        QStringList titles;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            if (tree.topLevelItem(i)->isExpanded()) {
                titles << tree.topLevelItem(i)->text(0);
            }
        }
        return titles;
    };

    // Opening: every section, only the overview open, its topic shown.
    EXPECT_EQ(book.search->placeholderText(), QStringLiteral("Search guide topics..."));
    // Five sections holding nineteen topics in all, with only the first section expanded.
    EXPECT_EQ(sections().size(), 5);
    EXPECT_EQ(topic_count(), 19);
    EXPECT_EQ(expanded(), QStringList{QStringLiteral("How Quillbrook Works")});
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Overview"));
    EXPECT_TRUE(book.viewer->toPlainText().startsWith(QStringLiteral("How Quillbrook Works")));

    // "backup" matches somewhere in every section: all open, each with only its matches.
    book.search->setText(QStringLiteral("backup"));
    EXPECT_EQ(sections().size(), 5);
    EXPECT_EQ(expanded(), sections());
    // Section 1 keeps only its one matching topic.
    EXPECT_EQ(tree.topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(tree.topLevelItem(1)->child(0)->text(0), QStringLiteral("USB speed"));
    // The current topic is unchanged because it still matches.
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Overview"));

    // Trimmed and case-blind; a match in one section leaves the others out.
    book.search->setText(QStringLiteral("  FIX TRUST "));
    EXPECT_EQ(sections(), QStringList{QStringLiteral("Tab 1 \u2014 Pre-Check")});
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Trust or pairing"));
    EXPECT_TRUE(book.viewer->toPlainText().contains(QStringLiteral("use Fix Trust")));

    // With no match at all the tree is empty and the viewer shows a fixed notice.
    book.search->setText(QStringLiteral("xyz"));
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(book.viewer->toPlainText(), QStringLiteral("No matching topics."));

    // The page markup is searched too: every page has a level-3 heading.
    book.search->setText(QStringLiteral("h3"));
    EXPECT_EQ(topic_count(), 19);

    // Clearing the search restores the opening expansion.
    book.search->clear();
    EXPECT_EQ(expanded(), QStringList{QStringLiteral("How Quillbrook Works")});
}

TEST_F(HelpTest, GuideBookSectionClickTogglesAndKeepsThePage) {
    GuideBookDialog book(guide_sections(false));
    book.show();
    // Selecting the first topic fixes the page, so the section clicks below can be checked against
    // it.
    book.tree->setCurrentItem(book.tree->topLevelItem(0)->child(0));
    const QString page = book.viewer->toHtml();
    QTreeWidgetItem* pre_check = book.tree->topLevelItem(1);
    ASSERT_FALSE(pre_check->isExpanded());
    // A click on a section header only toggles its expansion and never replaces the shown page.
    click_item(*book.tree, pre_check);
    EXPECT_TRUE(pre_check->isExpanded());
    EXPECT_EQ(book.viewer->toHtml(), page);
    click_item(*book.tree, pre_check);
    EXPECT_FALSE(pre_check->isExpanded());
    EXPECT_EQ(book.viewer->toHtml(), page);

    // A topic click shows its page.
    click_item(*book.tree, pre_check);
    click_item(*book.tree, pre_check->child(3));
    EXPECT_TRUE(book.viewer->toPlainText().startsWith(QStringLiteral("Multiple iPhones")));
}

TEST_F(HelpTest, GuideBookButtons) {
    test::CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    dialogs::ScriptedDialogs scripted;
    desktop::RecordedDesktop desktop;
    const auto with_book = [&](const std::function<void(GuideBookDialog&)>& act) {
        // act is copied into the answer so that it stays usable when the answer runs.
        scripted.answer_dialog([act](QDialog& dialog) {
            dialog.show();
            act(static_cast<GuideBookDialog&>(dialog));
            // Returns -1 when the action left the dialog open, otherwise the dialog's result.
            // reject() then ends the dialog either way.
            const int result = dialog.isVisible() ? -1 : dialog.result();
            dialog.reject();
            return result;
        });
        window.header->guide_book_btn->click();
    };

    // Pages, the Backup page even while its tab is locked; the Export page also rescans.
    with_book([](GuideBookDialog& book) { book.backup_btn->click(); });
    // The guide book's Backup button reaches page 1 even though that tab stays disabled.
    EXPECT_EQ(window.stack->currentIndex(), 1);
    EXPECT_FALSE(window.workflow_tabs->isTabEnabled(1));
    with_book([](GuideBookDialog& book) { book.precheck_btn->click(); });
    EXPECT_EQ(window.stack->currentIndex(), 0);
    // Lets the backup scan scheduled after start-up run first, so that clearing the recorder
    // leaves only the Export button's rescan to detect.
    pump(1000); // the scan due after start-up
    recorder.clear();
    with_book([](GuideBookDialog& book) { book.export_btn->click(); });
    EXPECT_EQ(window.stack->currentIndex(), 2);
    // No scan is running at the moment of the switch, yet a recorded scan call arrives soon after.
    EXPECT_FALSE(test::job(window, "backupScanJob").busy());
    ASSERT_TRUE(wait_until([&] { return recorder.calls().contains(QStringLiteral("backup scan")); }));

    // Diagnostics and the support summary leave the dialog open.
    bool stayed_open = false;
    // Both buttons are pressed in one opening, and visibility is read before the answer rejects
    // the dialog.
    with_book([&](GuideBookDialog& book) {
        book.diagnostics_btn->click();
        book.copy_support_btn->click();
        stayed_open = book.isVisible();
    });
    EXPECT_TRUE(stayed_open);
    // No backup has run yet: nothing to open, which the user is told.
    EXPECT_TRUE(desktop.opened().isEmpty());
    ASSERT_FALSE(scripted.messages().empty());
    EXPECT_EQ(scripted.messages().back().title, QStringLiteral("No diagnostics available"));
    // The clipboard receives exactly the window's own summary.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window._support_summary());
    EXPECT_EQ(
        window.status->text(),
        QStringLiteral("Support Info copied. It excludes passwords, encryption keys, and message contents."));

    // Every opening starts afresh.
    with_book([](GuideBookDialog& book) {
        // The search box is empty at each opening, even after earlier use.
        EXPECT_TRUE(book.search->text().isEmpty());
        book.close_btn->click();
        EXPECT_FALSE(book.isVisible());
    });
    EXPECT_EQ(scripted.dialog_titles().back(), QStringLiteral("Quillbrook Guide Book"));
}

TEST_F(HelpTest, SupportSummaryBeforeAnyCheckAndWithADevice) {
    // With every input empty or absent, each line falls back to its unknown or No wording.
    EXPECT_EQ(support_summary(std::nullopt, QString(), std::nullopt, std::nullopt, false),
              QStringLiteral("Quillbrook version: 1.0.0\n"
                             "Operating system: posix\n"
                             "iPhone Backup Support: Not ready / unknown\n"
                             "Apple Connection Service: Not running / unknown\n"
                             "iPhone detected: No\n"
                             "iPhone trusted: No / unknown\n"
                             "iPhone model: Unknown\n"
                             "Hardware identifier: Unknown\n"
                             "iOS: Unknown\n"
                             "USB connection: Unknown\n"
                             "Backup selected: No\n"
                             "Backup encrypted: No / unknown\n"
                             "iOS rules: Unknown"));

    DirectBackupState device;
    device.tools_ready = true;
    device.service_running = true;
    device.udid = QStringLiteral("00008110-XYZ");
    device.trusted = true;
    device.device_name = QStringLiteral("Ada's iPhone");
    // An empty product type gives "Hardware identifier: Unknown", while the model line uses the
    // label passed in.
    device.product_type = QString();
    device.ios_version = QStringLiteral("17.5");
    device.usb_connection_label = QStringLiteral("USB 2.0 High Speed");
    BackupInfo backup;
    backup.path = QStringLiteral("/home/ada/Secret Case Files/00008110-XYZ");
    backup.encrypted = true;
    // Split into lines so that a mismatch points at a single entry.
    const QStringList lines =
        support_summary(device, QStringLiteral("Ada's iPhone (iPhone 15)"), backup, 3, true)
            .split(QLatin1Char('\n'));
    // Thirteen lines in a fixed order. With the final argument true, the operating-system line
    // reads "Windows: nt" instead of "Operating system: posix".
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("Quillbrook version: 1.0.0"), QStringLiteral("Windows: nt"),
                           QStringLiteral("iPhone Backup Support: Ready"),
                           QStringLiteral("Apple Connection Service: Running"),
                           QStringLiteral("iPhone detected: Yes"), QStringLiteral("iPhone trusted: Yes"),
                           QStringLiteral("iPhone model: Ada's iPhone (iPhone 15)"),
                           QStringLiteral("Hardware identifier: Unknown"), QStringLiteral("iOS: 17.5"),
                           QStringLiteral("USB connection: USB 2.0 High Speed"),
                           QStringLiteral("Backup selected: Yes"), QStringLiteral("Backup encrypted: Yes"),
                           QStringLiteral("iOS rules: 3")}));

    // The window's summary: its selected backup, rules and newest snapshot, never the backup's path,
    // the device id or the session password.
    test::CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    window.session().set_backup(backup);
    // Remembers a session password, so the summaries below can be checked for leaks.
    window.session().remember_backup_password(QStringLiteral("hunter2-secret"), QString());
    const QString before = window._support_summary();
    EXPECT_TRUE(before.contains(QStringLiteral("\nBackup encrypted: Yes\n")));
    EXPECT_TRUE(before.contains(QStringLiteral("\niPhone detected: No\n")));
    EXPECT_TRUE(before.contains(QStringLiteral("\niPhone model: Unknown\n")));
    // The built-in rules count as active, so the rules line carries a value even before any rules
    // check.
    EXPECT_FALSE(before.contains(QStringLiteral("iOS rules: Unknown"))) << "the built-in rules are active";
    device.product_type = QStringLiteral("iPhone15,2");
    // Setting the device state directly and then re-reading the summary shows that it is built
    // from live state on each call.
    window.device_check->direct_state = device;
    const QString after = window._support_summary();
    // The window builds the model label itself: the device name, with the model derived from the
    // product type in parentheses.
    EXPECT_TRUE(after.contains(QStringLiteral("\niPhone model: Ada's iPhone (iPhone 14 Pro)\n")));
    EXPECT_TRUE(after.contains(QStringLiteral("\nHardware identifier: iPhone15,2\n")));
    // Neither summary holds the backup folder, the device id prefix or the remembered password.
    for (const QString& summary : {before, after}) {
        for (const QString& secret :
             {QStringLiteral("Secret Case Files"), QStringLiteral("00008110"), QStringLiteral("hunter2")}) {
            EXPECT_FALSE(summary.contains(secret)) << secret.toStdString();
        }
    }
}

TEST_F(HelpTest, PdfGuidesOpenOrSayWhy) {
    test::CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    desktop::RecordedDesktop desktop;
    dialogs::ScriptedDialogs scripted;
    window.alternate_backup_panel->apple_devices_guide_btn->click();
    window.alternate_backup_panel->itunes_guide_btn->click();
    // Each panel button hands exactly one file URL to the desktop, in click order.
    ASSERT_EQ(desktop.opened().size(), 2);
    EXPECT_TRUE(desktop.opened()[0].toLocalFile().endsWith(APPLE_DEVICES_GUIDE_ASSET));
    EXPECT_TRUE(desktop.opened()[1].toLocalFile().endsWith(ITUNES_GUIDE_ASSET));
    for (const QUrl& url : desktop.opened()) {
        QFile pdf(url.toLocalFile());
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << url.toString().toStdString();
        // The first five bytes must be the PDF file signature, so the shipped assets are real
        // PDFs.
        EXPECT_TRUE(pdf.read(5) == "%PDF-") << "a real PDF is shipped";
    }
    // A successful open shows no message.
    EXPECT_TRUE(scripted.messages().empty());

    // From here the desktop reports failure for every open it is handed.
    desktop.set_result(false);
    // A shipped guide that the desktop fails to open gives "Unable to open guide", naming that
    // guide.
    window.show_itunes_guide();
    // An asset path that does not exist gives "Guide not found" with the title that was passed.
    open_pdf_guide(&window, QStringLiteral("assets/guides/Missing_Guide.pdf"),
                   QStringLiteral("Missing Guide"), false);
    ASSERT_EQ(scripted.messages().size(), 2u);
    EXPECT_EQ(scripted.messages()[0].title, QStringLiteral("Unable to open guide"));
    EXPECT_EQ(
        scripted.messages()[0].text,
        QStringLiteral(
            "Your system could not open the iTunes Guide. Please make sure a PDF viewer is installed."));
    EXPECT_EQ(scripted.messages()[1].title, QStringLiteral("Guide not found"));
    EXPECT_EQ(scripted.messages()[1].text,
              QStringLiteral("Missing Guide could not be found in this installation."));
    // The failed open still reached the desktop and counts, while the missing file was never
    // handed over, which leaves three.
    EXPECT_EQ(desktop.opened().size(), 3) << "a missing file is not handed to the desktop";
}

} // namespace
} // namespace qb
