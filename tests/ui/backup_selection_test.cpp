/*
 * Exercises backup discovery, selection, sizing, deletion and browsing in MainWindow against fake
 * backups written under a temporary home. The fixture writes backups with chosen device names and
 * dates, opens a window through swappable live services and waits for its start-up scan, then
 * reads the list entries and the session's current backup to see what the window chose. Service
 * wrappers that block on semaphores keep scans, size calculations and loads running while the
 * selection changes, checking that only a result still relevant reaches the labels. Scripted
 * dialogs and a recording desktop answer prompts, confirmations, file pickers and folder opening,
 * and their records are counted.
 */
#include "common/text.h"
#include "direct_backup/runtime_folders.h"
#include "minimal_backup/storage.h"
#include "platform/platform.h"
#include "support/fake_backup.h"
#include "support/qt_printers.h"
#include "support/scoped_tz.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_dialogs.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/core/backup_identity.h"
#include "ui/core/backup_texts.h"
#include "ui/core/worker.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"
#include "workspace/workspace.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTimeZone>
#include <memory>

namespace qb {
namespace {

using dialogs::ScriptedDialogs;
using test::pump;
using test::UiTest;
using test::wait_until;

// Text of the count label while a scan runs; open_window waits for it to change.
const QString CHECKING = QStringLiteral("Checking for local backups...");
// Separator between the source path and the size in the size label.
const QString USAGE = QStringLiteral("  \u2022  Selected backup disk usage: ");

// 15:30 UTC, shown in the fixture's New York zone as 10:30 AM in winter (UTC-5) and 11:30 AM in
// summer (UTC-4).
QDateTime utc(int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(15, 30), QTimeZone::utc());
}

// The trimmed text must equal DELETE exactly: surrounding spaces and tabs are ignored, but other
// case, inner spaces or extra characters keep the button disabled.
TEST(DeleteBackupDialogRule, OnlyDeleteInCapitalsConfirms) {
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {{"DELETE", true},   {"  DELETE \t", true}, {"delete", false}, {"DELETE!", false},
                          {"DEL ETE", false}, {"", false},           {"Delete", false}, {"DELETED", false}};
    BackupInfo info;
    // The path does not exist; the dialog is only built, never run.
    info.path = QStringLiteral("/nowhere/device");
    info.device_name = QStringLiteral("<b>Dana</b>");
    DeleteBackupDialog dialog(info, QStringLiteral("1.0 GB"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Delete Selected Backup"));
    EXPECT_GE(dialog.minimumWidth(), 590);
    for (const Case& c : cases) {
        dialog.confirm_edit->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.delete_btn->isEnabled(), c.enabled) << c.text;
    }
    // The device name comes from the backup: shown as text, not as markup.
    bool escaped = false;
    // The name may sit in any label, so every QLabel child is searched for the escaped form.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        escaped = escaped || label->text().contains(QStringLiteral("&lt;b&gt;Dana&lt;/b&gt;"));
    }
    EXPECT_TRUE(escaped);
}

class BackupSelectionTest : public UiTest {
protected:
    // The services of the windows; a test may swap them while a window runs.
    WindowServices live = test::services();

    // The folder the start-up scan searches; make_backup writes each backup in a subfolder of it.
    QString apple_root() const { return home.file(QStringLiteral("Apple/MobileSync/Backup")); }

    // Version 17.4 and the given date go into the fake info; the returned path is the backup
    // folder.
    QString make_backup(const QString& name, const QString& device, const QDateTime& date,
                        bool encrypted = false) {
        test::FakeBackup backup;
        backup.info = test::fake_info(device, QStringLiteral("17.4"), date);
        backup.encrypted = encrypted;
        return test::write_fake_backup(apple_root() + QLatin1Char('/') + name, backup);
    }

    // A window whose start-up scan has finished.
    std::unique_ptr<MainWindow> open_window() {
        auto window = std::make_unique<MainWindow>(test::live_services(live));
        EXPECT_TRUE(wait_until([&] {
            return window->export_page->export_backup_count_label->text() != CHECKING &&
                   !test::job(*window, "backupScanJob").busy();
        }));
        return window;
    }

    void rescan(MainWindow& window) {
        window.refresh_backups();
        // refresh_backups only starts the scan; the wait covers its whole run.
        ASSERT_TRUE(wait_until([&] { return !test::job(window, "backupScanJob").busy(); }));
    }

    static QStringList listed_paths(const MainWindow& window) {
        QStringList paths;
        for (int row = 0; row < window.export_page->backup_list->count(); ++row) {
            // Read from the entries in row order, including browsed entries the scan did not find.
            paths << BackupSelection::entry_backup(window.export_page->backup_list->item(row)).path;
        }
        return paths;
    }

    static QString current_path(const MainWindow& window) {
        // Empty when nothing is selected, so a comparison with a path fails.
        return window.session().backup() ? window.session().backup()->path : QString();
    }

    // Waits for every size job to end and its last signals to be handled.
    static void settle_size_jobs(MainWindow& window) {
        // pump after the job ends lets its queued result signals reach the label before it is
        // checked.
        EXPECT_TRUE(wait_until([&] { return !test::job(window, "backupSizeJob").busy(); }));
        pump(50);
    }

    // Fixed zone for the whole test, so times print the same on any machine.
    test::ScopedTimeZone zone{"America/New_York"};
    ScriptedDialogs dialogs;
    // Records folder-open requests; set_result chooses what the next ones report.
    desktop::RecordedDesktop desktop;
};

TEST_F(BackupSelectionTest, StartUpScanSelectsTheNewestAndCountsInEveryLabel) {
    make_backup(QStringLiteral("old"), QStringLiteral("Old Phone"), utc(2023, 1, 2));
    const QString newest =
        make_backup(QStringLiteral("new"), QStringLiteral("New Phone"), utc(2024, 3, 5), true);
    auto window = open_window();
    ExportPage& page = *window->export_page;

    // Both backups are listed, newest first, as the first item's text shows.
    EXPECT_EQ(listed_paths(*window).size(), 2);
    EXPECT_EQ(current_path(*window), newest);
    // All three count labels carry the same plural text.
    for (const QLabel* label :
         {window->backup_count_label, window->backup_page_count_label, page.export_backup_count_label}) {
        EXPECT_EQ(label->text(), QStringLiteral("Found 2 local backups"));
    }
    EXPECT_EQ(window->status->text(), QStringLiteral("Found 2 local iPhone backups."));
    // Entry text: device name, then local date and time, encryption and kind joined by bullets.
    EXPECT_EQ(page.backup_list->item(0)->text(),
              QStringLiteral("New Phone\n2024-03-05 10:30 AM \u2022 Encrypted \u2022 Full backup"));

    // The selection rules ran for the newest: an encrypted backup wants its password.
    const QString summary =
        QStringLiteral("New Phone - iOS 17.4 - 2024-03-05 10:30 AM - Encrypted - Full backup");
    // The same summary goes to the context label and the detail label; the detail's tooltip holds
    // the full native path.
    EXPECT_EQ(page.backup_context_label->text(), summary);
    EXPECT_EQ(page.backup_detail->text(), summary);
    EXPECT_EQ(page.backup_detail->toolTip(), QDir::toNativeSeparators(newest));
    EXPECT_EQ(page.ready_to_load_label->text(),
              QStringLiteral("Backup selected \u2014 enter the encryption "
                             "password, then click Build Conversation List."));
    // The ready label is in its good state even before the password is typed.
    EXPECT_EQ(page.ready_to_load_label->objectName(), QStringLiteral("stateGood"));
    EXPECT_TRUE(page.password->isEnabled());
    EXPECT_TRUE(page.load_btn->isEnabled());
    EXPECT_TRUE(page.no_backup_actions->isHidden());
    // Selected by the scan, not by the user: the Export tab keeps its first tooltip.
    EXPECT_EQ(window->workflow_tabs->tabToolTip(2),
              QStringLiteral("Select or create a backup, then build the conversation list here for export."));
    // The size comes from a background job, so it is waited for; the expected text uses the same
    // helpers.
    EXPECT_TRUE(wait_until([&] {
        return page.selected_backup_size_label->text().endsWith(format_gb(_backup_folder_bytes(newest)));
    }));

    // One backup: singular texts.
    ASSERT_TRUE(QDir(newest).removeRecursively());
    rescan(*window);
    EXPECT_EQ(window->backup_count_label->text(), QStringLiteral("Found 1 local backup"));
    EXPECT_EQ(window->status->text(), QStringLiteral("Found 1 local iPhone backup."));
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, RescanKeepsTheCurrentBackupOrFallsBackToTheNewest) {
    // a is newer than b, so the list is a, b and a is selected first.
    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    const QString b = make_backup(QStringLiteral("b"), QStringLiteral("B"), utc(2023, 1, 1));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ASSERT_EQ(listed_paths(*window), (QStringList{a, b}));

    // A user's choice: the Export tab's tooltip changes to its selected-backup text.
    page.backup_list->setCurrentRow(1);
    ASSERT_EQ(current_path(*window), b);
    EXPECT_EQ(window->workflow_tabs->tabToolTip(2),
              QStringLiteral("Build Conversation List from a new or existing "
                             "local backup and export conversations"));
    const QString c = make_backup(QStringLiteral("c"), QStringLiteral("C"), utc(2025, 1, 1));
    rescan(*window);
    // c is newest and goes first; b stays current though its row moves from 1 to 2.
    EXPECT_EQ(listed_paths(*window), (QStringList{c, a, b}));
    EXPECT_EQ(current_path(*window), b);
    EXPECT_EQ(page.backup_list->currentRow(), 2);

    // The current folder is gone: the newest takes its place.
    ASSERT_TRUE(QDir(b).removeRecursively());
    rescan(*window);
    EXPECT_EQ(listed_paths(*window), (QStringList{c, a}));
    EXPECT_EQ(current_path(*window), c);

    // Nothing left: no current backup, the list says so.
    ASSERT_TRUE(QDir(apple_root()).removeRecursively());
    rescan(*window);
    EXPECT_FALSE(window->session().backup());
    EXPECT_EQ(page.backup_list->count(), 0);
    EXPECT_EQ(page.backup_detail->text(),
              QStringLiteral("No existing backups found. Create a new backup on the "
                             "Backup tab or browse to a backup folder manually."));
    EXPECT_EQ(window->status->text(),
              QStringLiteral("No existing iPhone backups found. Create one here or browse to one manually."));
    EXPECT_EQ(window->backup_count_label->text(), QStringLiteral("Found 0 local backups"));
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, RescanKeepsABrowsedBackupAndTheEntryCurrentWhenItEnds) {
    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    // Written outside apple_root, so only browsing can add it.
    const QString elsewhere = test::write_fake_backup(home.file(QStringLiteral("elsewhere/device")),
                                                      {test::fake_info(QStringLiteral("E")), {}, false});
    auto window = open_window();
    ExportPage& page = *window->export_page;

    // A backup outside the folders the scan looks in stays listed and current.
    dialogs.answer_file(elsewhere);
    // browse_backup takes the queued folder as picked and makes it current.
    window->backups->browse_backup();
    ASSERT_EQ(current_path(*window), elsewhere);
    rescan(*window);
    // The browsed entry is kept on top across a rescan because it is current.
    EXPECT_EQ(listed_paths(*window), (QStringList{elsewhere, a}));
    EXPECT_EQ(current_path(*window), elsewhere);
    // The count label reports only scanned backups, not the browsed entry.
    EXPECT_EQ(page.export_backup_count_label->text(), QStringLiteral("Found 1 local backup"));

    // The user picks another entry while a scan runs: the scan's end keeps that choice.
    QSemaphore release;
    // The scan blocks before doing anything until released, so the selection can change mid-scan.
    live.backups.scan = [&release](const StatusCallback& status) {
        release.acquire();
        return scan_backups(status);
    };
    window->refresh_backups();
    ASSERT_TRUE(test::job(*window, "backupScanJob").busy());
    // Row 1 is a, since the browsed entry is row 0.
    page.backup_list->setCurrentRow(1);
    ASSERT_EQ(current_path(*window), a);
    release.release();
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupScanJob").busy(); }));
    EXPECT_EQ(current_path(*window), a);
    // At the scan's end the browsed entry is dropped because it is no longer current.
    EXPECT_EQ(listed_paths(*window), (QStringList{a})) << "a browsed entry that is not current goes";

    // A browsed folder that is no longer a backup is not kept.
    live.backups.scan = [](const StatusCallback& status) { return scan_backups(status); };
    dialogs.answer_file(elsewhere);
    window->backups->browse_backup();
    // Without Manifest.plist the folder no longer counts as a backup, so the rescan drops it
    // although it was current, and a becomes current.
    ASSERT_TRUE(QFile::remove(elsewhere + QStringLiteral("/Manifest.plist")));
    rescan(*window);
    EXPECT_EQ(listed_paths(*window), (QStringList{a}));
    EXPECT_EQ(current_path(*window), a);
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, AnotherBackupDropsTheLoadedListButTheSameFolderKeepsIt) {
    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    make_backup(QStringLiteral("b"), QStringLiteral("B"), utc(2023, 1, 1));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ASSERT_EQ(current_path(*window), a);

    // A conversation list of backup A is loaded.
    window->session().set_dataset(test::empty_dataset(*window->session().backup()));
    const QString workspace = window->session().dataset()->workspace();
    page.conversation_list->addItem(QStringLiteral("Chat"));
    // Noted to tell later whether a running list job was marked stale.
    const quint64 generation = test::job(*window, "conversationListJob").generation();

    // The same folder reached through a link is the same backup.
    const QString link = home.file(QStringLiteral("link-to-a"));
    // A symbolic link to a: browsing to it makes the link path current, but its identity equals
    // a's, so the dataset, its workspace and the list row stay.
    ASSERT_TRUE(QFile::link(a, link));
    dialogs.answer_file(link);
    window->backups->browse_backup();
    ASSERT_EQ(current_path(*window), link);
    EXPECT_EQ(window->session().loaded_backup_identity(), _backup_path_identity(a));
    EXPECT_TRUE(QFileInfo::exists(workspace));
    EXPECT_EQ(page.conversation_list->count(), 1);

    // The last row is b, a different identity: the dataset is dropped, its workspace folder
    // deleted, the list emptied and the job generation raised.
    page.backup_list->setCurrentRow(page.backup_list->count() - 1); // B
    EXPECT_FALSE(window->session().dataset());
    EXPECT_FALSE(QFileInfo::exists(workspace));
    EXPECT_EQ(page.conversation_list->count(), 0);
    EXPECT_GT(test::job(*window, "conversationListJob").generation(), generation)
        << "a load still running is found stale";
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Backup changed. Previous loaded Messages were cleared to "
                             "prevent mixing data between backups."));
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, LosingTheCurrentEntryClearsTheSelectionAndTheLoadedList) {
    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ASSERT_EQ(current_path(*window), a);
    settle_size_jobs(*window);
    window->session().set_dataset(test::empty_dataset(*window->session().backup()));
    const QString workspace = window->session().dataset()->workspace();

    // Row -1 leaves the list with no current entry.
    page.backup_list->setCurrentRow(-1);
    EXPECT_FALSE(window->session().backup());
    EXPECT_FALSE(window->session().dataset());
    EXPECT_FALSE(QFileInfo::exists(workspace));
    EXPECT_EQ(window->status->text(), QStringLiteral("Backup selection cleared. Build Conversation List "
                                                     "again after choosing a backup."));
    EXPECT_FALSE(page.load_btn->isEnabled());
    EXPECT_EQ(page.backup_context_label->text(), QStringLiteral("No backup selected yet."));
    EXPECT_EQ(page.ready_to_load_label->text(), QStringLiteral("Select a backup to continue."));
    EXPECT_FALSE(page.no_backup_actions->isHidden());
    EXPECT_FALSE(page.no_backup_note->isHidden());
    // The size label returns to its prompt instead of keeping a's size.
    EXPECT_EQ(page.selected_backup_size_label->text(),
              QStringLiteral("Selected backup disk usage: select a backup to calculate"));

    // Selecting it again shows it as before.
    page.backup_list->setCurrentRow(0);
    EXPECT_EQ(current_path(*window), a);
    EXPECT_TRUE(page.load_btn->isEnabled());
    EXPECT_TRUE(page.no_backup_actions->isHidden());
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, InMemoryPasswordFillsOnlyTheBackupMadeHere) {
    const QString made_here = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1), true);
    make_backup(QStringLiteral("b"), QStringLiteral("B"), utc(2023, 1, 1), true);
    make_backup(QStringLiteral("c"), QStringLiteral("C"), utc(2022, 1, 1), false);
    // Marks a as the backup made here; only it may receive the remembered password.
    save_last_backup(made_here);
    auto window = open_window();
    ExportPage& page = *window->export_page;
    // Remembered with an empty device id.
    window->session().remember_backup_password(QStringLiteral("s3cret"), QString());

    // Rows are a, b, c by date; starting on b and typing, then moving to a, replaces the typed
    // text with the remembered one.
    page.backup_list->setCurrentRow(1);
    page.password->setText(QStringLiteral("typed"));
    page.backup_list->setCurrentRow(0);
    EXPECT_EQ(page.password->text(), QStringLiteral("s3cret"));
    EXPECT_TRUE(page.password->isEnabled());
    // b is encrypted but not the one made here: the field is emptied, not filled.
    page.backup_list->setCurrentRow(1);
    EXPECT_EQ(page.password->text(), QString());
    page.password->setText(QStringLiteral("typed"));
    // c is not encrypted: the field is emptied and disabled, and the ready text asks for no
    // password.
    page.backup_list->setCurrentRow(2);
    EXPECT_EQ(page.password->text(), QString());
    EXPECT_FALSE(page.password->isEnabled());
    EXPECT_EQ(page.ready_to_load_label->text(),
              QStringLiteral("Backup selected \u2014 click Build Conversation List to continue."));

    // A rescan that selects the same encrypted backup again clears what was typed.
    page.backup_list->setCurrentRow(1);
    page.password->setText(QStringLiteral("typed"));
    rescan(*window);
    EXPECT_EQ(page.backup_list->currentRow(), 1);
    EXPECT_EQ(page.password->text(), QString());
    settle_size_jobs(*window);

    // The password is never written to the settings store.
    window->settings().sync();
    QFile store(window->settings().fileName());
    if (store.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(store.readAll().contains("s3cret"));
    }
}

TEST_F(BackupSelectionTest, OnlyTheNewestSizeCalculationWritesTheLabel) {
    const QString first = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    const QString second = make_backup(QStringLiteral("b"), QStringLiteral("B"), utc(2023, 1, 1));
    // Extra bytes in a so the two size texts differ.
    test::write_file(first + QStringLiteral("/payload"), QByteArray(4096, 'p'));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    // Start-up calculations end before measure_folder is swapped.
    settle_size_jobs(*window);

    QSemaphore release_first;
    // Only a's measurement blocks; other paths are measured at once.
    live.backups.measure_folder = [&release_first, first](const QString& path) {
        if (path == first) {
            release_first.acquire();
        }
        return _backup_folder_bytes(path);
    };
    // Re-selecting row 0 starts nothing; b then a starts the blocked calculation for a.
    page.backup_list->setCurrentRow(0); // already current: no new calculation
    page.backup_list->setCurrentRow(1);
    page.backup_list->setCurrentRow(0);
    // While a's calculation waits, the label shows its source and calculating...
    EXPECT_EQ(page.selected_backup_size_label->text(), QStringLiteral("Source: ") +
                                                           _short_backup_path(first) + USAGE +
                                                           QStringLiteral("calculating..."));
    // Selecting b starts a fresh calculation that finishes first.
    page.backup_list->setCurrentRow(1);
    const QString second_text = QStringLiteral("Source: ") + _short_backup_path(second) + USAGE +
                                format_gb(_backup_folder_bytes(second));
    EXPECT_TRUE(wait_until([&] { return page.selected_backup_size_label->text() == second_text; }));

    // The held-back calculation of the first backup ends last and is dropped.
    release_first.release();
    settle_size_jobs(*window);
    EXPECT_EQ(page.selected_backup_size_label->text(), second_text);

    // The newest calculation is dropped too once its backup is no longer the current one: a rescan that
    // finds nothing leaves no current backup and starts no calculation.
    QSemaphore release_held;
    // Every measurement now blocks and would report 123456789 bytes.
    live.backups.measure_folder = [&release_held](const QString&) {
        release_held.acquire();
        return qint64(123456789);
    };
    page.backup_list->setCurrentRow(0);
    const QString calculating = page.selected_backup_size_label->text();
    ASSERT_TRUE(calculating.endsWith(QStringLiteral("calculating..."))) << calculating.toStdString();
    // All backups are removed while a's calculation is still blocked.
    ASSERT_TRUE(QDir(apple_root()).removeRecursively());
    rescan(*window);
    ASSERT_FALSE(window->session().backup());
    release_held.release();
    settle_size_jobs(*window);
    // The held result is dropped: the label keeps exactly its calculating text.
    EXPECT_EQ(page.selected_backup_size_label->text(), calculating);
}

TEST_F(BackupSelectionTest, DeleteRemovesTheBackupAndItsEmptyDatedFolder) {
    // Backups made here are saved under this root, each in a dated subfolder.
    const QString save_root = default_backup_root();
    const QString dated = save_root + QStringLiteral("/20250314-093015");
    test::FakeBackup made;
    made.info = test::fake_info(QStringLiteral("Made Here"), QStringLiteral("17.4"), utc(2025, 3, 14));
    // The device folder inside the dated folder; dated 2025, it is the newest and selected at
    // start.
    const QString doomed = test::write_fake_backup(dated + QStringLiteral("/00008030-ABC"), made);
    const QString kept = make_backup(QStringLiteral("kept"), QStringLiteral("Kept"), utc(2020, 1, 1));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ASSERT_EQ(current_path(*window), doomed);

    // A second entry for the same folder, through a link, goes too.
    const QString link = home.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(doomed, link));
    dialogs.answer_file(link);
    window->backups->browse_backup();
    ASSERT_EQ(page.backup_list->count(), 3);
    page.backup_list->setCurrentRow(1);
    ASSERT_EQ(current_path(*window), doomed);

    // Cancelled: nothing happens.
    window->backups->delete_selected_backup();
    ASSERT_EQ(dialogs.dialog_titles().size(), 1U);
    EXPECT_TRUE(QFileInfo::exists(doomed));

    // The button stays disabled until the typed text matches; the padded DELETE is trimmed and
    // accepted.
    dialogs.answer_dialog([](QDialog& dialog) {
        auto& confirm = dynamic_cast<DeleteBackupDialog&>(dialog);
        EXPECT_FALSE(confirm.delete_btn->isEnabled());
        confirm.confirm_edit->setText(QStringLiteral(" DELETE "));
        confirm.delete_btn->click();
        return confirm.result();
    });
    window->backups->delete_selected_backup();
    EXPECT_FALSE(QFileInfo::exists(doomed));
    // The emptied dated folder is removed too, but the save root above it stays.
    EXPECT_FALSE(QFileInfo::exists(dated)) << "the emptied dated folder goes with it";
    EXPECT_TRUE(QFileInfo::exists(save_root)) << "the save location itself stays";
    EXPECT_TRUE(QFileInfo::exists(kept));
    // Both entries for the folder, direct and linked, are gone.
    EXPECT_EQ(listed_paths(*window), (QStringList{kept}));
    EXPECT_EQ(page.export_backup_count_label->text(), QStringLiteral("Found 1 local backup"));
    EXPECT_FALSE(window->session().backup());
    EXPECT_FALSE(page.load_btn->isEnabled());
    EXPECT_EQ(page.password->text(), QString());
    EXPECT_EQ(page.backup_context_label->text(),
              QStringLiteral("No backup selected yet. Find an existing backup "
                             "below, or create a new backup on Tab 2."));
    EXPECT_EQ(page.ready_to_load_label->text(), QStringLiteral("Select a backup to continue."));
    EXPECT_EQ(page.selected_backup_size_label->text(),
              QStringLiteral("Selected backup disk usage: select a backup to calculate"));
    EXPECT_EQ(window->status->text(), QStringLiteral("Local backup deleted from this PC."));
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Backup deleted"));

    // The scan that follows selects again.
    EXPECT_TRUE(wait_until(
        [&] { return current_path(*window) == kept && !test::job(*window, "backupScanJob").busy(); }));
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, DeleteKeepsANonEmptyParentAndDropsTheLoadedList) {
    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    auto window = open_window();
    window->session().set_dataset(test::empty_dataset(*window->session().backup()));
    const QString workspace = window->session().dataset()->workspace();
    settle_size_jobs(*window);
    // A calculation for the backup still runs when it is deleted; it fails once the folder is gone.
    QSemaphore release_held;
    live.backups.measure_folder = [&release_held](const QString& path) {
        release_held.acquire();
        return _backup_folder_bytes(path);
    };
    window->backups->_start_backup_size_calculation(*window->session().backup());

    // accept() is called directly instead of clicking the button.
    dialogs.answer_dialog([](QDialog& dialog) {
        auto& confirm = dynamic_cast<DeleteBackupDialog&>(dialog);
        confirm.confirm_edit->setText(QStringLiteral("DELETE"));
        confirm.accept();
        return confirm.result();
    });
    window->backups->delete_selected_backup();
    EXPECT_FALSE(QFileInfo::exists(a));
    // apple_root is not a dated folder under the save root, so it stays even when empty.
    EXPECT_TRUE(QFileInfo::exists(apple_root())) << "not a dated folder of ours";
    EXPECT_FALSE(window->session().dataset());
    EXPECT_FALSE(QFileInfo::exists(workspace));
    // Waits for the scan after the delete to find nothing.
    EXPECT_TRUE(wait_until([&] {
        return !test::job(*window, "backupScanJob").busy() &&
               window->backup_count_label->text() == QStringLiteral("Found 0 local backups");
    }));
    // Its failure does not write over the label that the delete reset.
    release_held.release();
    settle_size_jobs(*window);
    EXPECT_EQ(window->export_page->selected_backup_size_label->text(),
              QStringLiteral("Selected backup disk usage: select a backup to calculate"));
}

TEST_F(BackupSelectionTest, DeleteRefusals) {
    auto window = open_window();
    // No backup written yet: refused with a message and no dialog.
    window->backups->delete_selected_backup();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("No backup selected"));
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("Select the backup you want to delete on Tab 3 first."));

    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    rescan(*window);
    ASSERT_EQ(current_path(*window), a);

    // A conversation-list build runs.
    QSemaphore release;
    // Starts the list job with a body that blocks on release, so the job stays busy until then.
    const auto start_held_load = [&] {
        test::job(*window, "conversationListJob")
            .start(
                [&release](const Worker::StatusFn&) {
                    release.acquire();
                    return QVariant();
                },
                QString(), {});
    };
    start_held_load();
    // Refused before asking, because a load is running.
    window->backups->delete_selected_backup();
    ASSERT_EQ(dialogs.messages().size(), 2U);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Backup is in use"));
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("Wait for the active backup, load, export, or archive "
                             "operation to finish before deleting this backup."));
    release.release();
    // Stopped, waiting up to 5000 ms, before the next cases.
    ASSERT_TRUE(test::job(*window, "conversationListJob").stop(5000));

    // A load that begins while the confirmation is open (a rules check ended and started the load that
    // waited for it) or that is about to begin: the answer comes too late, nothing is deleted.
    const std::function<void()> loads_starting[] = {
        [&] { window->loading->_pending_load_after_rules = true; },
        start_held_load,
    };
    for (const auto& start_load : loads_starting) {
        dialogs.answer_dialog([&start_load](QDialog& dialog) {
            auto& confirm = dynamic_cast<DeleteBackupDialog&>(dialog);
            confirm.confirm_edit->setText(QStringLiteral("DELETE"));
            start_load();
            confirm.accept();
            return confirm.result();
        });
        const std::size_t before = dialogs.messages().size();
        window->backups->delete_selected_backup();
        ASSERT_EQ(dialogs.messages().size(), before + 1);
        EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Backup is in use"));
        EXPECT_TRUE(QFileInfo::exists(a + QStringLiteral("/Manifest.db")));
        EXPECT_EQ(current_path(*window), a);
        // Reset for the next case; the held job, if it started and runs, is released and stopped.
        window->loading->_pending_load_after_rules = false;
        if (test::job(*window, "conversationListJob").busy() &&
            test::job(*window, "conversationListJob").running()) {
            release.release();
            ASSERT_TRUE(test::job(*window, "conversationListJob").stop(5000));
        }
    }
    // Dialog count noted to show the next refusal asks for no confirmation.
    const std::size_t confirmations = dialogs.dialog_titles().size();

    // Not a backup any more.
    ASSERT_TRUE(QFile::remove(a + QStringLiteral("/Manifest.plist")));
    window->backups->delete_selected_backup();
    // Five messages: no backup, in use, two in use from the loop, and not available.
    ASSERT_EQ(dialogs.messages().size(), 5U);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Backup not available"));
    EXPECT_EQ(dialogs.dialog_titles().size(), confirmations) << "no confirmation was asked for";
    EXPECT_TRUE(QFileInfo::exists(a + QStringLiteral("/Manifest.db")));
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, BrowseChecksTheFolderAndAddsANewEntryEveryTime) {
    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    const QString elsewhere = test::write_fake_backup(home.file(QStringLiteral("elsewhere/device")),
                                                      {test::fake_info(QStringLiteral("E")), {}, true});
    auto window = open_window();
    ExportPage& page = *window->export_page;

    // The first browse is cancelled (nullopt); the second picks the parent folder, which holds no
    // manifest files.
    dialogs.answer_file(std::nullopt);
    dialogs.answer_file(home.file(QStringLiteral("elsewhere")));
    window->backups->browse_backup();
    window->backups->browse_backup();
    ASSERT_EQ(dialogs.file_requests().size(), 2U);
    EXPECT_EQ(dialogs.file_requests().front().title, QStringLiteral("Select iPhone backup folder"));
    ASSERT_EQ(dialogs.messages().size(), 1U);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Not an iPhone backup"));
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("Select the device backup folder containing Manifest.db and Manifest.plist."));
    // A refused folder leaves the current backup unchanged.
    EXPECT_EQ(current_path(*window), a);

    dialogs.answer_file(elsewhere);
    dialogs.answer_file(elsewhere);
    window->backups->browse_backup();
    window->backups->browse_backup();
    // The same folder browsed twice gives two entries at the top, and the latest is current.
    EXPECT_EQ(listed_paths(*window), (QStringList{elsewhere, elsewhere, a}));
    EXPECT_EQ(page.backup_list->currentRow(), 0);
    EXPECT_EQ(current_path(*window), elsewhere);
    // Browsed entries are not counted; the label still reflects the scan's one backup.
    EXPECT_EQ(page.export_backup_count_label->text(), QStringLiteral("Found 1 local backup"))
        << "not recounted";
    EXPECT_TRUE(window->workflow_tabs->isTabEnabled(2));

    // The alternate panel's browse selects the existing entry instead.
    page.backup_list->setCurrentRow(2);
    dialogs.answer_file(elsewhere);
    // The alternate browse finds the existing entry for the folder and selects it instead of
    // adding one.
    window->backups->alternate_browse_backup();
    EXPECT_EQ(dialogs.file_requests().back().title, QStringLiteral("Browse for existing iPhone backup"));
    EXPECT_EQ(page.backup_list->count(), 3);
    EXPECT_EQ(page.backup_list->currentRow(), 0);
    EXPECT_EQ(current_path(*window), elsewhere);
    EXPECT_EQ(window->alternate_backup_panel->alt_backup_status_label->text(),
              QStringLiteral("Backup selected: E \u2022 date unavailable"));
    EXPECT_TRUE(window->alternate_backup_panel->alt_continue_export_btn->isEnabled());
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, OpenFolderGoesThroughTheDesktop) {
    auto window = open_window();
    // Nothing selected: a message and no desktop call.
    window->backups->open_selected_backup_folder();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("No backup selected"));

    const QString a = make_backup(QStringLiteral("a"), QStringLiteral("A"), utc(2024, 1, 1));
    rescan(*window);
    window->backups->open_selected_backup_folder();
    // The desktop receives a file URL of the backup folder, with no message.
    ASSERT_EQ(desktop.opened().size(), 1);
    EXPECT_EQ(desktop.opened().front(), QUrl::fromLocalFile(a));
    EXPECT_EQ(dialogs.messages().size(), 1U);

    // The desktop now reports failure, which is shown as a message.
    desktop.set_result(false);
    window->backups->open_selected_backup_folder();
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Could not open folder"));

    // A vanished folder is reported and the list is scanned again.
    ASSERT_TRUE(QDir(a).removeRecursively());
    window->backups->open_selected_backup_folder();
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Backup folder not found"));
    EXPECT_EQ(desktop.opened().size(), 2);
    EXPECT_TRUE(test::job(*window, "backupScanJob").busy());
    EXPECT_TRUE(wait_until([&] { return !test::job(*window, "backupScanJob").busy(); }));
    EXPECT_EQ(window->export_page->backup_list->count(), 0);
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, TogglesShowTheirPanels) {
    auto window = open_window();
    ExportPage& page = *window->export_page;
    EXPECT_TRUE(page.existing_backup_panel->isHidden());
    // Opening the existing-backup panel starts a scan; the find button is disabled and relabelled
    // until it ends.
    page.existing_toggle_btn->click();
    EXPECT_FALSE(page.existing_backup_panel->isHidden());
    EXPECT_EQ(page.existing_toggle_btn->text(), QStringLiteral("Choose Another Backup \u25be"));
    EXPECT_TRUE(test::job(*window, "backupScanJob").busy()) << "opening the panel scans";
    EXPECT_FALSE(page.find_backups_btn->isEnabled());
    EXPECT_EQ(page.find_backups_btn->text(), QStringLiteral("Finding Backups..."));
    EXPECT_TRUE(wait_until([&] { return !test::job(*window, "backupScanJob").busy(); }));
    EXPECT_TRUE(page.find_backups_btn->isEnabled());
    EXPECT_EQ(page.find_backups_btn->text(), QStringLiteral("Find Existing Backups"));
    page.existing_toggle_btn->click();
    EXPECT_TRUE(page.existing_backup_panel->isHidden());
    // The arrow shows the state: down when open, right when closed.
    EXPECT_EQ(page.existing_toggle_btn->text(), QStringLiteral("Choose Another Backup \u25b8"));

    EXPECT_TRUE(window->alternate_backup_panel->isHidden());
    // The alternate panel opens without scanning.
    window->alternate_backup_btn->click();
    EXPECT_FALSE(window->alternate_backup_panel->isHidden());
    EXPECT_EQ(window->alternate_backup_btn->text(), QStringLiteral("Alternate Backup Method \u25be"));
    EXPECT_FALSE(test::job(*window, "backupScanJob").busy()) << "no scan";
    window->alternate_backup_btn->click();
    EXPECT_EQ(window->alternate_backup_btn->text(), QStringLiteral("Alternate Backup Method \u25b8"));
}

TEST_F(BackupSelectionTest, AlternateFindSelectsTheNewestAndContinuesToExport) {
    auto window = open_window();
    AlternateBackupPanel& panel = *window->alternate_backup_panel;
    // No backup yet: continuing is refused.
    window->backups->alternate_continue_export();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Choose a backup first"));

    // With nothing on disk the status says so and Continue stays disabled.
    window->backups->alternate_find_existing_backups();
    EXPECT_EQ(panel.alt_backup_status_label->text(),
              QStringLiteral("No new Apple or Quillbrook backup detected yet."));
    EXPECT_FALSE(panel.alt_continue_export_btn->isEnabled());

    make_backup(QStringLiteral("a"), QStringLiteral("Older"), utc(2023, 1, 1));
    const QString newest = make_backup(QStringLiteral("b"), QStringLiteral("Newest"), utc(2024, 6, 1));
    // This find selects the newest and updates the backup page count, but the export list gets
    // only that one entry.
    window->backups->alternate_find_existing_backups();
    EXPECT_EQ(current_path(*window), newest);
    EXPECT_EQ(window->export_page->backup_list->count(), 1) << "the list is not rebuilt";
    EXPECT_EQ(window->backup_page_count_label->text(), QStringLiteral("Found 2 local backups"));
    EXPECT_EQ(panel.alt_backup_status_label->text(),
              QStringLiteral("Backup detected: Newest \u2022 2024-06-01 11:30 AM"));
    ASSERT_TRUE(panel.alt_continue_export_btn->isEnabled());
    panel.alt_continue_export_btn->click();
    EXPECT_EQ(window->stack->currentIndex(), 2);
    EXPECT_TRUE(window->workflow_tabs->isTabEnabled(2));
    settle_size_jobs(*window);
}

TEST_F(BackupSelectionTest, PasswordDialogs) {
    auto window = open_window();
    // A button and label parented to the window, which deletes them; they replace the window's own
    // so their texts can be read.
    auto* button = new QPushButton(QStringLiteral("Enter Existing Password"), window.get());
    auto* label = new QLabel(window.get());
    window->enter_password_btn = button;
    window->encryption_label = label;

    // A cancelled and an empty answer both leave no password and the button text unchanged.
    dialogs.answer_text(std::nullopt);
    dialogs.answer_text(QString());
    window->backups->capture_existing_backup_password();
    window->backups->capture_existing_backup_password();
    EXPECT_TRUE(window->session().backup_password().isEmpty());
    EXPECT_EQ(button->text(), QStringLiteral("Enter Existing Password"));
    ASSERT_EQ(dialogs.text_requests().size(), 2U);
    EXPECT_EQ(dialogs.text_requests().front().title, QStringLiteral("Existing local-backup password"));
    EXPECT_EQ(dialogs.text_requests().front().echo, QLineEdit::Password);
    EXPECT_TRUE(dialogs.text_requests().front().label.startsWith(QStringLiteral(
        "This iPhone is already configured for encrypted local backups. Enter the existing backup "
        "password now.\n\nQuillbrook keeps it only in memory")));

    // The text is kept as typed, inner space included, with no device id.
    dialogs.answer_text(QStringLiteral("pa ss"));
    window->backups->capture_existing_backup_password();
    EXPECT_EQ(window->session().backup_password(), QStringLiteral("pa ss"));
    EXPECT_EQ(window->session().password_udid(), QString());
    EXPECT_EQ(button->text(), QStringLiteral("Password Entered \u2713"));
    EXPECT_EQ(label->text(),
              QStringLiteral("Encrypted local backups are enabled. Existing backup password entered "
                             "for this session."));

    window->backups->show_forgot_backup_password();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    const dialogs::Message& forgot = dialogs.messages().back();
    EXPECT_EQ(forgot.title, QStringLiteral("Forgot your local-backup password?"));
    EXPECT_EQ(forgot.icon, QMessageBox::Information);
    // Three paragraphs separated by blank lines.
    EXPECT_EQ(forgot.informative_text.split(QStringLiteral("\n\n")).size(), 3);
    EXPECT_TRUE(forgot.informative_text.startsWith(QStringLiteral("On the iPhone: Settings \u2192 General")));
}

} // namespace
} // namespace qb
