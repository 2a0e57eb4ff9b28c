/*
 * Drives the window's Reduce Backup Size action end to end on generated backups. The fixture
 * writes a source backup, opens a MainWindow over swappable services, and can replace the reduce
 * service with a wrapper around compact_backup that pauses on a chosen status text. Semaphores
 * pair that paused worker with the test's thread, so labels, buttons and job state can be checked
 * mid-run and then released. Scripted dialogs answer prompts in order and record every message,
 * and the tests count them to prove which confirmations and results appeared.
 */
#include "compat/rules_update.h"
#include "minimal_backup/compaction.h"
#include "minimal_backup/compaction_fixture.h"
#include "minimal_backup/storage.h"
#include "support/fake_backup.h"
#include "ui/backup_reduction.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <cmath>
#include <memory>

namespace qb {
namespace {

using dialogs::ScriptedDialogs;
using test::PASSWORD;
using test::wait_until;

// Button text of the confirmation; passing it to dialogs.answer picks that button.
const QString CREATE = QStringLiteral("Create Verified Archive");
// Whole status text after a cancel, compared in both cancel rounds.
const QString CANCELED = QStringLiteral("Archive creation canceled. The original backup was not changed.");

// The cases pin the compact format: whole seconds, halves rounded to the even neighbour (0.5 and
// 2.5 down, 1.5 up), minutes and seconds zero-padded once a larger unit shows, and hours never
// folded into days, so 86399.6 rounds to 86400 and reads 24h 00m 00s. Negative and NaN input read
// 0s.
TEST(BackupReductionTexts, CompactElapsedTime) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0s"},
                 {5.4, "5s"},
                 {0.5, "0s"},
                 {1.5, "2s"},
                 {2.5, "2s"},
                 {59.5, "1m 00s"},
                 {65, "1m 05s"},
                 {3725, "1h 02m 05s"},
                 {-4, "0s"},
                 {std::nan(""), "0s"},
                 {86399.6, "24h 00m 00s"}};
    for (const auto& c : cases) {
        EXPECT_EQ(BackupReduction::_format_elapsed_compact(c.seconds), QLatin1String(c.text)) << c.seconds;
    }
}

// Each test gets its own temporary home; backups() is the folder the start-up scan finds backups
// in, and source keeps the path of the last backup written so results can be compared with it.
class BackupReductionTest : public test::UiTest {
protected:
    QString backups() const { return home.file(QStringLiteral("Apple/MobileSync/Backup")); }

    QString write_source(const test::SourceShape& shape = {}) {
        // Written to a folder named device, so the reduced copy appears beside it as
        // device-QBK-Minimal.
        source = test::compaction_source(shape).write(backups() + QStringLiteral("/device")).path;
        return source;
    }

    // A window whose start-up scan has selected the only backup.
    void open_window() {
        window = std::make_unique<MainWindow>(test::live_services(live));
        // Returns once a backup is selected and the scan job is idle; page is set only after, so
        // it stays null if the wait fails.
        ASSERT_TRUE(wait_until(
            [&] { return window->session().backup() && !test::job(*window, "backupScanJob").busy(); }));
        page = window->export_page;
    }

    BackupReduction& reduction() { return *window->backup_reduction; }

    // The job stops at the first status text that starts with prefix (reached) until released.
    void hold_at(const QString& prefix, QSemaphore& reached, QSemaphore& release) {
        // reached and release are captured by reference and must outlive the job; prefix is
        // copied. The wrapper runs off the test's thread, so blocking in release.acquire keeps the
        // job busy while the test inspects the window.
        live.backups.reduce = [&reached, &release,
                               prefix](const QString& from, const QString& password,
                                       const std::function<void(const QString&)>& status) {
            // Per call, so only the first matching status text blocks; later matches pass straight
            // through.
            bool held = false;
            return compact_backup(from, password, [&](const QString& text) {
                // Forwarded before holding, so the window has been sent the text it is held at.
                status(text);
                if (!held && text.startsWith(prefix)) {
                    held = true;
                    reached.release();
                    release.acquire();
                }
            });
        };
    }

    bool wait_finished() {
        // Allows up to 30000 ms, since a full compaction runs here.
        return wait_until([&] { return !test::job(*window, "reduceBackupJob").busy(); }, 30000);
    }

    QStringList folders() const {
        // Hidden entries are included and names sorted, so any leftover temporary or partial
        // folder beside the backups shows in the comparisons.
        return QDir(backups()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QStringList message_titles() const {
        // Titles of every recorded message in the order shown, confirmations included.
        QStringList titles;
        for (const dialogs::Message& message : dialogs.messages()) {
            titles << message.title;
        }
        return titles;
    }

    ScriptedDialogs dialogs;
    QString source;
    // The services of the next window; a test may swap them while it runs.
    WindowServices live = test::services();
    std::unique_ptr<MainWindow> window;
    ExportPage* page = nullptr;
};

TEST_F(BackupReductionTest, NothingStartsWithoutABackupOrOnAReducedOne) {
    QDir().mkpath(backups());
    window = std::make_unique<MainWindow>(test::live_services(live));
    page = window->export_page;
    ASSERT_TRUE(wait_until([&] {
        return page->export_backup_count_label->text() == QStringLiteral("Found 0 local backups") &&
               !test::job(*window, "backupScanJob").busy();
    }));
    // With zero backups found the button still accepts a click and answers with a message instead
    // of starting a job.
    EXPECT_TRUE(page->reduce_btn->isEnabled());
    page->reduce_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 1U);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("No backup selected"));
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("Choose a backup first."));

    // A reduced backup (it carries the marker) is not reduced again.
    test::FakeBackup fake;
    fake.info = test::fake_info(QStringLiteral("Reduced Phone"));
    const QString reduced = test::write_fake_backup(backups() + QStringLiteral("/reduced"), fake);
    // The marker file beside the fake backup's files is what makes it count as already reduced;
    // its content is an empty JSON object.
    test::write_file(reduced + QLatin1Char('/') + MINIMAL_MARKER, "{}");
    // The rescan picks up the marked backup as the selection.
    window->refresh_backups();
    ASSERT_TRUE(wait_until(
        [&] { return window->session().backup() && !test::job(*window, "backupScanJob").busy(); }));
    page->reduce_btn->click();
    ASSERT_EQ(dialogs.messages().size(), 2U);
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Already optimized"));
    EXPECT_EQ(dialogs.messages()[1].text,
              QStringLiteral("This backup has already been reduced for Quillbrook."));
    // Refused before any job: still only the one folder, no copy.
    EXPECT_FALSE(test::job(*window, "reduceBackupJob").busy());
    EXPECT_EQ(folders(), QStringList{QStringLiteral("reduced")});
}

TEST_F(BackupReductionTest, EncryptedBackupAsksForItsPasswordBeforeTheConfirmation) {
    write_source({.encrypted = true});
    open_window();
    ASSERT_TRUE(window->session().backup()->encrypted);
    ASSERT_TRUE(page->password->text().isEmpty());

    // Cancelling the prompt, or confirming it empty, starts nothing; neither reaches the confirmation.
    dialogs.answer_text(std::nullopt);
    page->reduce_btn->click();
    dialogs.answer_text(QString());
    page->reduce_btn->click();
    // Two prompts and no messages: neither click reached the confirmation dialog.
    ASSERT_EQ(dialogs.text_requests().size(), 2U);
    EXPECT_EQ(dialogs.text_requests()[0].title, QStringLiteral("Encrypted Backup Password"));
    EXPECT_EQ(dialogs.text_requests()[0].label, QStringLiteral("Enter the existing local-backup password:"));
    EXPECT_EQ(dialogs.text_requests()[0].echo, QLineEdit::Password);
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_FALSE(test::job(*window, "reduceBackupJob").busy());

    // "Cancel" in the confirmation starts nothing and changes nothing.
    dialogs.answer_text(QStringLiteral("wrong"));
    dialogs.answer(QStringLiteral("Cancel"));
    page->reduce_btn->click();
    // Only the confirmation has been shown so far.
    ASSERT_EQ(dialogs.messages().size(), 1U);
    const dialogs::Message& confirm = dialogs.messages()[0];
    EXPECT_EQ(confirm.icon, QMessageBox::Warning);
    EXPECT_EQ(confirm.title, QStringLiteral("Reduce Backup Size"));
    EXPECT_EQ(confirm.text,
              QStringLiteral("Create a separate verified Quillbrook archive containing Messages, "
                             "attachments, Contacts, and required metadata?"));
    EXPECT_EQ(
        confirm.informative_text,
        QStringLiteral("Safety mode in v0.9.9 always keeps the original backup unchanged. The smaller "
                       "Quillbrook archive is created as an independent copy and validated before use."));
    // Exactly two buttons: CREATE with the accept role first, Cancel with the reject role second.
    ASSERT_EQ(confirm.buttons.size(), 2U);
    EXPECT_EQ(confirm.buttons[0].text, CREATE);
    EXPECT_EQ(confirm.buttons[0].role, QMessageBox::AcceptRole);
    EXPECT_EQ(confirm.buttons[1].text, QStringLiteral("Cancel"));
    EXPECT_EQ(confirm.buttons[1].role, QMessageBox::RejectRole);
    EXPECT_FALSE(test::job(*window, "reduceBackupJob").busy());
    // The running status text must not have appeared, since no job started.
    EXPECT_NE(window->status->text(), QStringLiteral("Reducing backup size..."));

    // A wrong password fails with the reader's sentence; nothing is left behind.
    dialogs.answer_text(QStringLiteral("wrong"));
    // This time the confirmation is accepted, so the job starts and fails when compact_backup
    // tries the wrong password.
    dialogs.answer(CREATE);
    page->reduce_btn->click();
    ASSERT_TRUE(wait_finished());
    // Three messages: the cancelled confirmation, the accepted one, and the failure.
    ASSERT_EQ(dialogs.messages().size(), 3U);
    EXPECT_EQ(dialogs.messages()[2].title, QStringLiteral("Could not reduce backup size"));
    EXPECT_EQ(dialogs.messages()[2].text, QStringLiteral("The backup password is incorrect."));
    // Only device is listed: the failed run left no partial copy.
    EXPECT_EQ(folders(), QStringList{QStringLiteral("device")});
    EXPECT_TRUE(page->load_activity->isHidden());

    // The password field, when filled, is used without asking.
    page->password->setText(PASSWORD);
    dialogs.answer(CREATE);
    page->reduce_btn->click();
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(dialogs.text_requests().size(), 4U);
    EXPECT_EQ(message_titles().last(), QStringLiteral("Reduced Backup Created"));
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("device"), QStringLiteral("device-QBK-Minimal")}));
    ASSERT_TRUE(window->session().backup());
    // The selection has moved to the copy, which is still encrypted.
    EXPECT_TRUE(window->session().backup()->encrypted);
}

TEST_F(BackupReductionTest, ReducedCopyBecomesTheSelectedBackup) {
    write_source();
    open_window();
    // Digest of the source tree, compared at the end to show the original was not touched.
    const auto before = test::tree_digest(source);
    // Held at the first file, to look at the running job.
    QSemaphore reached;
    QSemaphore release;
    // The prefix matches the first file's progress line only.
    hold_at(QStringLiteral("Preparing Quillbrook data... 1 /"), reached, release);
    dialogs.answer(CREATE);
    page->reduce_btn->click();
    // Both are needed: the worker reached the hold, and its status has been delivered to the
    // activity row on this thread.
    ASSERT_TRUE(wait_until([&] {
        return reached.available() > 0 &&
               page->load_activity_text->text().startsWith(QStringLiteral("Preparing"));
    }));
    EXPECT_FALSE(page->load_activity->isHidden());
    EXPECT_FALSE(page->load_progress->isHidden());
    // The 1 / 4 count follows from the default SourceShape preparing four files.
    EXPECT_TRUE(window->status->text().startsWith(
        QStringLiteral("Preparing Quillbrook data... 1 / 4 files \u2022 ")));
    // Pressing again while it runs does nothing.
    const quint64 running = test::job(*window, "reduceBackupJob").generation();
    page->reduce_btn->click();
    EXPECT_EQ(test::job(*window, "reduceBackupJob").generation(), running) << "no second job started";
    EXPECT_EQ(dialogs.messages().size(), 1U);
    release.release();
    ASSERT_TRUE(wait_finished());

    const QString reduced = source + QStringLiteral("-QBK-Minimal");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Backup optimized successfully in \\d+s\\.$"))
                    .match(window->status->text())
                    .hasMatch())
        << window->status->text().toStdString();
    ASSERT_EQ(dialogs.messages().size(), 2U);
    const dialogs::Message& created = dialogs.messages()[1];
    EXPECT_EQ(created.title, QStringLiteral("Reduced Backup Created"));
    // Elapsed text taken from the status: after " in ", with the closing period removed, so
    // "successfully in 3s." gives "3s".
    const QString elapsed = window->status->text().section(QStringLiteral(" in "), 1).chopped(1);
    EXPECT_EQ(created.text,
              QStringLiteral("Reduced backup created successfully:\n") + QDir::toNativeSeparators(reduced) +
                  QStringLiteral("\n\nElapsed: ") + elapsed +
                  QStringLiteral("\n\nVerify that this reduced backup opens correctly and that the "
                                 "conversations and attachments you need are available before "
                                 "deleting the original full backup."));

    ASSERT_TRUE(window->session().backup());
    EXPECT_EQ(window->session().backup()->path, reduced);
    EXPECT_TRUE(page->backup_list->currentItem()->text().endsWith(QStringLiteral("Reduced backup")));
    EXPECT_TRUE(page->backup_context_label->text().endsWith(QStringLiteral("Reduced backup")));
    // Tab index 2 is enabled once a backup is selected.
    EXPECT_TRUE(window->workflow_tabs->isTabEnabled(2));
    EXPECT_TRUE(page->load_activity->isHidden());
    // The cancel button is re-enabled for the next job though the row is hidden.
    EXPECT_TRUE(page->load_cancel_btn->isEnabled());
    EXPECT_EQ(test::tree_digest(source), before);
}

// "Cancel" in the activity row, while the copy is made and once it is finished: either way no new backup
// is left, and the row can cancel again afterwards.
TEST_F(BackupReductionTest, CancelLeavesNoNewBackup) {
    write_source();
    open_window();
    // Digest of the whole backups folder, so any added or removed folder changes it.
    const auto before = test::tree_digest(backups());
    // false holds during preparation, before the copy is finished; true holds after compact_backup
    // has returned, when its result folder exists.
    for (const bool after_copy : {false, true}) {
        QSemaphore reached;
        QSemaphore release;
        bool copy_existed = false;
        // Reassigned each round; the window reads the current live services, so the second round
        // runs the second wrapper.
        live.backups.reduce = [&](const QString& from, const QString& password,
                                  const std::function<void(const QString&)>& status) {
            CompactResult result = compact_backup(from, password, [&](const QString& text) {
                status(text);
                if (!after_copy && text.startsWith(QStringLiteral("Preparing"))) {
                    reached.release();
                    release.acquire();
                }
            });
            if (after_copy) {
                // Recorded while held, before the cancel is acted on; the folder checks after the
                // run then show the finished copy was removed.
                copy_existed = QFileInfo::exists(result.path);
                reached.release();
                release.acquire();
            }
            return result;
        };
        dialogs.answer(CREATE);
        page->reduce_btn->click();
        ASSERT_TRUE(wait_until([&] { return reached.available() > 0; }));
        // Pressed while the worker is blocked: the window switches to its canceling texts at once
        // and disables the button so it cannot be pressed twice.
        page->load_cancel_btn->click();
        EXPECT_EQ(window->status->text(), QStringLiteral("Canceling archive creation..."));
        EXPECT_EQ(page->load_activity_text->text(), QStringLiteral("Canceling safely..."));
        EXPECT_FALSE(page->load_cancel_btn->isEnabled());
        release.release();
        ASSERT_TRUE(wait_finished());
        // copy_existed is true only in the after-copy round.
        EXPECT_EQ(copy_existed, after_copy);
        EXPECT_EQ(window->status->text(), CANCELED);
        EXPECT_EQ(folders(), QStringList{QStringLiteral("device")}) << "after the copy: " << after_copy;
        EXPECT_EQ(test::tree_digest(backups()), before);
        // Re-enabled after each round, so the second round can cancel again.
        EXPECT_TRUE(page->load_cancel_btn->isEnabled());
        EXPECT_TRUE(page->load_activity->isHidden());
        ASSERT_TRUE(window->session().backup());
        EXPECT_EQ(window->session().backup()->path, source);
    }
    // Only the two confirmations: a cancel shows no result or error message.
    EXPECT_EQ(message_titles(),
              (QStringList{QStringLiteral("Reduce Backup Size"), QStringLiteral("Reduce Backup Size")}));
}

// The reduction and the conversation-list build share the load card (its activity row and Cancel): while
// one runs or waits, the other does not start, and the card's buttons wait for the reduction.
TEST_F(BackupReductionTest, TheLoadCardRunsOneJobAtATime) {
    write_source();
    open_window();
    QSemaphore reached;
    QSemaphore release;
    hold_at(QStringLiteral("Preparing"), reached, release);
    dialogs.answer(CREATE);
    page->reduce_btn->click();
    ASSERT_TRUE(wait_until([&] { return reached.available() > 0; }));
    // Load, reduce and delete all stay disabled while the reduction holds.
    const auto buttons = {page->load_btn, page->reduce_btn, page->delete_btn};
    for (const QPushButton* button : buttons) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    // A load asked for meanwhile (from code, or the backup entry chosen again) does not start.
    window->loading->load_messages();
    EXPECT_FALSE(test::job(*window, "conversationListJob").busy());
    EXPECT_FALSE(window->loading->load_busy());
    // Re-choosing the current entry must not re-enable loading.
    window->backups->backup_selected(page->backup_list->currentItem(), nullptr);
    EXPECT_FALSE(page->load_btn->isEnabled());
    release.release();
    ASSERT_TRUE(wait_finished());
    // All three come back once the reduction ends.
    for (const QPushButton* button : buttons) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }

    // A load waiting for its rules check keeps "Reduce Backup Size" from starting, and the user is told
    // why (on the full backup again: the reduced copy became the selected one).
    const std::optional<BackupInfo> full = inspect_backup(source);
    ASSERT_TRUE(full);
    window->backups->_select_backup_info(*full);
    QSemaphore rules_release;
    // The rules check blocks on rules_release, so the load stays pending (load_busy) until the
    // test lets it go.
    live.export_.rules_check = [&](const QString&) {
        rules_release.acquire();
        RulesUpdateResult result;
        result.status = QStringLiteral("current");
        return result;
    };
    page->load_btn->click();
    ASSERT_TRUE(window->loading->load_busy());
    // Counted from here, so only the refusal is checked.
    const size_t shown = dialogs.messages().size();
    page->reduce_btn->click();
    EXPECT_FALSE(test::job(*window, "reduceBackupJob").busy());
    ASSERT_EQ(dialogs.messages().size(), shown + 1);
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Conversation list in progress"));
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("Quillbrook is building the conversation list. Reduce Backup Size is available "
                             "once it has finished or has been canceled."));
    rules_release.release();
    // Released and awaited, leaving no load running at the end.
    EXPECT_TRUE(wait_until([&] { return !window->loading->load_busy(); }, 30000));
}

} // namespace
} // namespace qb
