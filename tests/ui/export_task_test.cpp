/*
 * Drives the export panel end to end through the main window and checks what lands on disk, in the
 * status line, in message boxes and in the desktop opener. Each test selects a conversation, sets
 * the format and options, clicks Apply Options and then Export, and waits for the "exportJob"
 * worker to go idle. StatusGate probes, or a pair of semaphores, stall the job at a named status
 * text so a test can cancel, change options, drop the dataset or close the window mid-run. The
 * fixture pins the export clock, so every export of one conversation in a test shares one
 * timestamped folder name and later ones get a numbered suffix.
 */
#include "export_ui_fixture.h"
#include "exporter/load_conversations.h"
#include "exporter/pdf_join.h"
#include "exporter/pdf_printer.h"
#include "support/fake_browser.h"
#include "support/qt_printers.h"
#include "ui/core/worker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSemaphore>
#include <QTimeEdit>
#include <chrono>
#include <thread>

namespace qb {
namespace {

using test::ExportUiTest;
using test::StatusGate;
using test::wait_until;

// 2024-03-05 03:07 PM in New York, as the backup folder name has it.
const QString BACKUP_FOLDER = QStringLiteral("Backup - Test iPhone - 2024-03-05 1507");
// The fixed start time returned by the export clock in SetUp; export_folder builds its timestamp
// part from it, so two exports of one conversation in a test always collide and the second is
// published with " (2)".
const QDateTime STARTED(QDate(2024, 3, 5), QTime(16, 7, 12));

// Fixture shared by every export test: a pinned clock, a loaded backup and helpers for the
// expected folder and for the idle state after a run.
class ExportTaskTest : public ExportUiTest {
protected:
    // Runs the base setup first, then replaces the clock before open_loaded so no export can see
    // the real time.
    void SetUp() override {
        ExportUiTest::SetUp();
        live.export_.clock = [] { return STARTED; };
        open_loaded();
    }

    // Where an export of the conversation started at STARTED lands.
    QString export_folder(const QString& title, const QString& suffix = {}) const {
        return destination() + u'/' + BACKUP_FOLDER + u'/' + title + QStringLiteral("/2024-03-05 160712") +
               suffix;
    }

    // Checks the panel is back to its resting state and that the destination holds no staging
    // entry; only the top level of the destination is listed, not its subfolders.
    void expect_idle_after_export() {
        EXPECT_EQ(panel->export_btn->text(), QStringLiteral("Export Conversation"));
        EXPECT_TRUE(panel->export_activity->isHidden());
        EXPECT_TRUE(panel->export_cancel_btn->isEnabled());
        EXPECT_FALSE(test::job(*window, "exportJob").busy());
        // Nothing half-made stays in the destination.
        for (const QString& entry :
             QDir(destination()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            EXPECT_FALSE(entry.startsWith(QLatin1String(".quillbrook-staging-"))) << entry.toStdString();
        }
    }
};

// Exports three cases in one run so folder numbering and the count of opened folders build on each
// other.
TEST_F(ExportTaskTest, ExportsEachFormatIntoItsOwnFolder) {
    // One export to run and the complete relative listing of the folder it should produce.
    struct Case {
        const char* name;
        qint64 chat;
        QString title;
        QString format;
        bool package;
        // Relative paths as tree() returns them, directories included, e.g. "Attachments" as well
        // as "Attachments/ATT-0001_notes.pdf".
        QStringList files; // the folder's whole content
        // Defaults to false, so only the first case asks for the JSON Lines file.
        bool jsonl = false;
    };
    const std::vector<Case> cases{
        {"csv only, with the JSON Lines file",
         backup.code_chat,
         QStringLiteral("+15559876543"),
         QStringLiteral("CSV only"),
         false,
         // The notes say that the CSV's cells beginning with "+" (the phone numbers) are written as text.
         {QStringLiteral("Export_Notes.txt"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.csv"), QStringLiteral("conversation.jsonl")},
         true},
        {"html with package",
         backup.group_chat,
         QStringLiteral("Project Group"),
         QStringLiteral("HTML only"),
         true,
         {QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments"),
          QStringLiteral("Attachments/ATT-0001_notes.pdf"), QStringLiteral("Attachments/ATT-0002_photo.jpg"),
          QStringLiteral("Export_Manifest.csv"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.html")}},
        {"all three, printed by the browser",
         backup.code_chat,
         QStringLiteral("+15559876543"),
         QStringLiteral("PDF + HTML + CSV"),
         false,
         {QStringLiteral("Export_Notes.txt"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.csv"), QStringLiteral("conversation.html"),
          QStringLiteral("conversation.pdf")}},
    };
    // Counts finished exports; it picks the folder suffix and must equal the number of folders the
    // desktop was asked to open.
    int exports = 0;
    for (const Case& c : cases) {
        // Tags every failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        select(c.chat);
        panel->format->setCurrentText(c.format);
        panel->attachment_package->setChecked(c.package);
        panel->jsonl->setChecked(c.jsonl);
        // Apply is needed before each export: with options changed since the last Apply, the
        // export is refused (see RefusalsBeforeTheStart).
        panel->apply_btn->click();
        ASSERT_TRUE(panel->export_btn->isEnabled());

        // The checks that follow run with no event processing in between, so they see the state
        // set by the click itself.
        panel->export_btn->click();
        // At once, before the job has done anything.
        EXPECT_EQ(panel->export_btn->text(), QStringLiteral("Exporting..."));
        EXPECT_FALSE(panel->export_btn->isEnabled());
        EXPECT_FALSE(panel->export_activity->isHidden());
        EXPECT_FALSE(panel->export_progress->isHidden());
        ASSERT_TRUE(test::job(*window, "exportJob").busy());
        // Waits up to 120000 ms for the worker to finish; the PDF case drives a browser and is the
        // slowest.
        ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 120000));
        ++exports;

        // The third case exports code_chat again under the same title and clock as the first, so
        // it lands in " (2)"; the second case is a different conversation and needs no suffix.
        const QString folder = export_folder(c.title, exports == 3 ? QStringLiteral(" (2)") : QString());
        // On failure, prints the last message box text to show why the export stopped.
        EXPECT_EQ(box_titles(), QStringList())
            << (dialogs.messages().empty() ? std::string() : dialogs.messages().back().text.toStdString());
        EXPECT_EQ(window->status->text(),
                  QStringLiteral("Export complete: %1").arg(QDir::toNativeSeparators(folder)));
        QStringList files = tree(folder);
        // Only the packaged group chat case drops the notes file; in the other cases
        // Export_Notes.txt must appear exactly as listed.
        if (c.package && c.chat == backup.group_chat) {
            // The notes for the reader, when the transcript has any, are not what this test is about.
            files.removeAll(QStringLiteral("Export_Notes.txt"));
        }
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(task().last_export_path, folder);
        EXPECT_FALSE(panel->result_row->isHidden());
        // Each finished export opens its folder once, so after the third export three URLs have
        // been opened.
        ASSERT_EQ(desktop.opened().size(), exports);
        EXPECT_EQ(desktop.opened().back(), QUrl::fromLocalFile(folder));
        EXPECT_TRUE(panel->export_btn->isEnabled());
        expect_idle_after_export();
    }
    // The PDF is a real one.
    const QByteArray pdf =
        test::read_file(export_folder(QStringLiteral("+15559876543"), QStringLiteral(" (2)")) +
                        QStringLiteral("/conversation.pdf"));
    // Checks only the file's header bytes, enough to tell a PDF from an empty or HTML file.
    EXPECT_TRUE(pdf.startsWith("%PDF-"));

    // "Open Folder" opens the last one again; a vanished folder is reported.
    panel->open_folder_btn->click();
    EXPECT_EQ(desktop.opened().size(), exports + 1);
    // Deletes the last export folder so the next click finds nothing at the saved path.
    ASSERT_TRUE(QDir(*task().last_export_path).removeRecursively());
    panel->open_folder_btn->click();
    // The count stays at exports + 1: a missing folder shows a message box instead of opening.
    EXPECT_EQ(desktop.opened().size(), exports + 1);
    ASSERT_EQ(box_titles(), QStringList{QStringLiteral("Export folder not found")});
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("The last export folder is no longer available at its saved location."));
}

// The plan's choice of showing reactions, replies and edits reaches the export: shown, every bubble has
// an anchor a reply can link to; unchecked, the transcript shows the rows as stored.
TEST_F(ExportTaskTest, RelationsChoiceReachesTheExport) {
    // Both exports use the same conversation and clock, so the second lands in the " (2)" folder.
    select(backup.code_chat);
    panel->format->setCurrentText(QStringLiteral("HTML only"));
    panel->apply_btn->click();
    ASSERT_TRUE(export_now());
    // Unchecking the relations option marks options changed, so Apply must run again before the
    // second export.
    panel->message_relations->setChecked(false);
    panel->apply_btn->click();
    ASSERT_TRUE(export_now());
    const QByteArray shown =
        test::read_file(export_folder(QStringLiteral("+15559876543")) + QStringLiteral("/conversation.html"));
    const QByteArray stored =
        test::read_file(export_folder(QStringLiteral("+15559876543"), QStringLiteral(" (2)")) +
                        QStringLiteral("/conversation.html"));
    // With relations shown, each message row carries an id beginning "m-" that a reply can link
    // to.
    EXPECT_TRUE(shown.contains("<div class=\"msgrow \" id=\"m-")) << shown.toStdString();
    EXPECT_FALSE(stored.contains(" id=\"m-"));
    // The bare row without an id proves the option reached the HTML writer, not only that ids are
    // missing.
    EXPECT_TRUE(stored.contains("<div class=\"msgrow \"><div class=\"bubble\">"));
}

// Two exports with the clock pinned to one second must not overwrite each other.
TEST_F(ExportTaskTest, TwoExportsInTheSameSecondGetTwoFolders) {
    select(backup.code_chat);
    panel->format->setCurrentText(QStringLiteral("HTML only"));
    panel->apply_btn->click();
    ASSERT_TRUE(export_now());
    ASSERT_TRUE(export_now());
    EXPECT_TRUE(
        QFileInfo(export_folder(QStringLiteral("+15559876543")) + QStringLiteral("/conversation.html"))
            .isFile());
    EXPECT_TRUE(QFileInfo(export_folder(QStringLiteral("+15559876543"), QStringLiteral(" (2)")) +
                          QStringLiteral("/conversation.html"))
                    .isFile());
    // Exactly two timestamp folders exist under the conversation: the plain one and the " (2)"
    // one.
    EXPECT_EQ(QDir(destination() + u'/' + BACKUP_FOLDER + QStringLiteral("/+15559876543"))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("2024-03-05 160712"), QStringLiteral("2024-03-05 160712 (2)")}));
}

TEST_F(ExportTaskTest, RefusalsBeforeTheStart) {
    // Every refusal must come from a message box, leave the worker idle and leave the destination
    // uncreated, so all these checks run before any file is written.
    const auto expect_refused = [&](const QString& title, const QString& text) {
        ASSERT_FALSE(dialogs.messages().empty());
        EXPECT_EQ(dialogs.messages().back().title, title);
        EXPECT_EQ(dialogs.messages().back().text, text);
        EXPECT_FALSE(test::job(*window, "exportJob").busy());
        EXPECT_FALSE(QFileInfo::exists(destination()));
    };
    select(backup.code_chat);

    // Options changed after applying.
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    // Called directly rather than through the button, which is off while options are unapplied.
    task().export_current();
    expect_refused(
        QStringLiteral("Apply export options"),
        QStringLiteral("Export options have changed. Click Apply Options so the count, preview, and "
                       "final export all use the same selection."));
    EXPECT_EQ(dialogs.messages().back().icon, QMessageBox::Information);
    panel->apply_btn->click();

    // A plan made for another conversation.
    options().applied_export_plan->conversation_id = backup.group_chat;
    panel->export_btn->click();
    expect_refused(
        QStringLiteral("Reapply export options"),
        QStringLiteral("The active export plan no longer matches the selected backup or conversation. "
                       "Click Apply Options again before exporting."));
    // After this refusal the Export button stays off until options are applied again.
    EXPECT_FALSE(panel->export_btn->isEnabled());
    panel->format->setCurrentText(QStringLiteral("HTML only"));
    panel->apply_btn->click();

    // A plan made for another loaded backup.
    options().applied_export_plan->source_identity = QStringLiteral("/elsewhere");
    panel->export_btn->click();
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Reapply export options"));
    panel->apply_btn->click();
    options().mark_export_options_changed();
    panel->apply_btn->click();

    // The selected backup is no longer the loaded one.
    const std::optional<BackupInfo> selected = window->session().backup();
    BackupInfo another = *selected;
    another.path = home.file(QStringLiteral("another"));
    // Selects a backup with another path while the conversation list still comes from the first
    // one.
    window->session().set_backup(another);
    panel->export_btn->click();
    expect_refused(QStringLiteral("Rebuild Conversation List"),
                   QStringLiteral("The selected backup changed after the conversation list was built. Build "
                                  "Conversation List from the selected backup again before exporting."));
    EXPECT_EQ(dialogs.messages().back().icon, QMessageBox::Warning);
    EXPECT_FALSE(panel->export_btn->isEnabled());
    // Restores the original backup, then marks options changed so Apply builds a fresh plan.
    window->session().set_backup(selected);
    options().mark_export_options_changed();
    panel->apply_btn->click();

    // A From time after the To time.
    select(backup.group_chat);
    panel->include_attachments->setChecked(false);
    panel->date_picker->setChecked(true);
    panel->activity_year->setCurrentIndex(1);
    panel->activity_month->setCurrentIndex(1);
    panel->activity_day->setCurrentIndex(1);
    panel->time_filter->setChecked(true);
    panel->time_from->setTime(QTime(15, 0));
    panel->time_to->setTime(QTime(9, 0));
    // Apply accepts a From time later than the To time; the export is what refuses it.
    panel->apply_btn->click();
    panel->export_btn->click();
    expect_refused(QStringLiteral("Invalid time range"),
                   QStringLiteral("The From time must be on or before the To time."));

    // A plan whose dates are out of order.
    panel->time_from->setTime(QTime(9, 0));
    panel->apply_btn->click();
    // Written into the plan directly, so the date check is reached with an otherwise valid plan
    // and time window.
    options().applied_export_plan->date_from = QDate(2024, 3, 9);
    options().applied_export_plan->date_to = QDate(2024, 3, 1);
    panel->export_btn->click();
    expect_refused(QStringLiteral("Invalid date range"),
                   QStringLiteral("The From date must be on or before the To date."));
}

// The ambiguous chat has one attachment with more than one candidate file, which must be settled
// before exporting with attachments.
TEST_F(ExportTaskTest, UnsettledAttachmentMatchesAskForTheReviewFirst) {
    select(backup.ambiguous_chat);
    ASSERT_EQ(window->loading->attachment_ambiguities.size(), 1);

    // Queues the reply to the next message box; choosing Cancel must close the reminder without
    // opening the review.
    dialogs.answer(QStringLiteral("Cancel"));
    panel->export_btn->click();
    ASSERT_EQ(box_titles(), QStringList{QStringLiteral("Review attachment candidates")});
    const dialogs::Message& reminder = dialogs.messages().back();
    EXPECT_EQ(reminder.text,
              QStringLiteral("1 ambiguous attachment match(es) still need a choice before final export."));
    ASSERT_EQ(reminder.buttons.size(), 2U);
    EXPECT_EQ(reminder.buttons[0].text, QStringLiteral("Review Attachment Candidates"));
    EXPECT_EQ(reminder.buttons[1].text, QStringLiteral("Cancel"));
    // dialog_titles records opened dialogs; after Cancel it must still be empty.
    EXPECT_TRUE(dialogs.dialog_titles().empty()) << "no review without asking for it";
    EXPECT_FALSE(test::job(*window, "exportJob").busy());

    // The reminder's button opens the review, where the first candidate is chosen.
    dialogs.answer(QStringLiteral("Review Attachment Candidates"));
    // Clicks "Use Selected File" in the review, choosing the first candidate, and returns the
    // dialog's result as its exec value.
    dialogs.answer_dialog([](QDialog& review) {
        for (QPushButton* button : review.findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Use Selected File")) {
                button->click();
            }
        }
        return review.result();
    });
    // The second reminder is answered with the review button, so this click shows the reminder
    // again and then opens the review.
    panel->export_btn->click();
    EXPECT_EQ(dialogs.dialog_titles(), std::vector<QString>{QStringLiteral("Review Attachment Candidates")});
    EXPECT_EQ(window->loading->attachment_candidate_choices.size(), 1);
    EXPECT_FALSE(test::job(*window, "exportJob").busy());

    // A choice made after the plan was applied is not in it: the export waits for Apply Options.
    EXPECT_FALSE(panel->export_btn->isEnabled());
    EXPECT_TRUE(panel->apply_btn->isEnabled());
    task().export_current();
    // Three boxes so far: the two reminders and this Apply refusal.
    EXPECT_EQ(box_titles().size(), 3);
    EXPECT_EQ(box_titles().back(), QStringLiteral("Apply export options"));
    // Applied with the choice, the export goes ahead and uses the chosen file.
    options().mark_export_options_changed();
    panel->format->setCurrentText(QStringLiteral("HTML only"));
    panel->apply_btn->click();
    ASSERT_TRUE(export_now());
    // Still three: with the choice applied, no reminder appears.
    EXPECT_EQ(box_titles().size(), 3);
    // The attachment is published under the name of the chosen candidate file.
    EXPECT_TRUE(
        QFileInfo(*task().last_export_path + QStringLiteral("/Attachments/ATT-0001_twice.jpg")).isFile());

    // Without attachments the matches do not matter.
    window->loading->attachment_candidate_choices.clear();
    panel->include_attachments->setChecked(false);
    panel->apply_btn->click();
    ASSERT_TRUE(export_now());
    EXPECT_EQ(box_titles().size(), 3);
}

TEST_F(ExportTaskTest, CancelBeforePublishingLeavesNothingBehind) {
    select(backup.group_chat);
    // Stalls the job when it reports "Building transcript", before anything is published.
    StatusGate gate(QStringLiteral("Building transcript"));
    live.probes.export_ = gate.probe();
    panel->export_btn->click();
    // Waits until the worker thread has reached the gate, so the cancel lands mid-run.
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));
    EXPECT_TRUE(panel->export_cancel_btn->isEnabled());
    panel->export_cancel_btn->click();
    EXPECT_EQ(window->status->text(), QStringLiteral("Canceling export..."));
    // The UI changes at once while the job is still stalled; the button keeps saying
    // "Exporting..." until the job ends.
    EXPECT_EQ(panel->export_activity_text->text(), QStringLiteral("Canceling safely..."));
    EXPECT_FALSE(panel->export_cancel_btn->isEnabled());
    EXPECT_EQ(panel->export_btn->text(), QStringLiteral("Exporting..."));
    // Lets the job go on; it must notice the cancel and stop before publishing.
    gate.release.release();
    ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 60000));

    EXPECT_EQ(window->status->text(), QStringLiteral("Export canceled. No completed export was published."));
    // An empty listing: no staging folder or partial export is left in the destination.
    EXPECT_EQ(tree(destination()), QStringList());
    EXPECT_TRUE(panel->export_btn->isEnabled());
    EXPECT_TRUE(desktop.opened().isEmpty());
    EXPECT_TRUE(box_titles().isEmpty());
    expect_idle_after_export();
}

TEST_F(ExportTaskTest, PublishingCannotBeCanceled) {
    select(backup.code_chat);
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    panel->apply_btn->click();
    // Stalls the job once it reports the publishing stage, after which cancel is not offered.
    StatusGate gate(QStringLiteral("Publishing verified export"));
    live.probes.export_ = gate.probe();
    panel->export_btn->click();
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));
    // The status reaches the window through the event loop, so the test waits for the activity
    // line instead of reading it at once.
    ASSERT_TRUE(test::wait_until([&] {
        return panel->export_activity_text->text() == QStringLiteral("Publishing verified export...");
    }));
    EXPECT_FALSE(panel->export_cancel_btn->isEnabled());
    EXPECT_EQ(window->status->text(), QStringLiteral("Publishing verified export..."));
    gate.release.release();
    ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 60000));
    // Once released, the job completes normally.
    EXPECT_TRUE(window->status->text().startsWith(QStringLiteral("Export complete: ")));
}

TEST_F(ExportTaskTest, AChangeDuringTheExportNeedsAnApplyAfterwards) {
    select(backup.code_chat);
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    panel->apply_btn->click();
    StatusGate gate(QStringLiteral("Building transcript"));
    live.probes.export_ = gate.probe();
    panel->export_btn->click();
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));

    // Changing an option during a run marks options changed at once; the running job is not
    // affected.
    panel->format->setCurrentText(QStringLiteral("HTML only"));
    EXPECT_TRUE(options().export_options_dirty);
    EXPECT_FALSE(panel->export_btn->isEnabled());
    // Even applying cannot start a second export while this one runs.
    panel->apply_btn->click();
    EXPECT_FALSE(panel->export_btn->isEnabled());
    EXPECT_EQ(panel->export_btn->text(), QStringLiteral("Exporting..."));
    // A direct call is refused with "Export in progress".
    task().export_current();
    EXPECT_EQ(box_titles(), QStringList{QStringLiteral("Export in progress")});
    // Marks options changed again so they are still unapplied when the run ends.
    options().mark_export_options_changed();

    gate.release.release();
    ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 60000));
    // The running export kept its own plan.
    EXPECT_TRUE(QFileInfo(*task().last_export_path + QStringLiteral("/conversation.csv")).isFile());
    EXPECT_FALSE(QFileInfo::exists(*task().last_export_path + QStringLiteral("/conversation.html")));
    // The button comes back on when the run ends, but a click with unapplied options ends in the
    // Apply box, not a second job.
    EXPECT_TRUE(panel->export_btn->isEnabled());
    panel->export_btn->click();
    EXPECT_EQ(box_titles().back(), QStringLiteral("Apply export options"));
    EXPECT_FALSE(test::job(*window, "exportJob").busy());
}

TEST_F(ExportTaskTest, AFailedExportShowsTheMessageAndKeepsTheDetailsBehindIt) {
    select(backup.code_chat);
    // A plain file at the destination path makes the destination folder impossible to create.
    test::write_file(destination(), QByteArray("a file, not a folder"));
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    panel->apply_btn->click();
    ASSERT_TRUE(export_now());
    EXPECT_EQ(window->status->text(), QStringLiteral("Export failed."));
    ASSERT_EQ(box_titles(), QStringList{QStringLiteral("Export failed")});
    const dialogs::Message& error = dialogs.messages().back();
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    // The message names the path with native separators; the technical details stay in the details
    // text.
    EXPECT_EQ(error.text, QStringLiteral("Could not create the export destination folder %1.")
                              .arg(QDir::toNativeSeparators(destination())));
    EXPECT_TRUE(error.details.contains(QStringLiteral("While: exporting a conversation")))
        << error.details.toStdString();
    EXPECT_TRUE(panel->export_btn->isEnabled());
    EXPECT_TRUE(desktop.opened().isEmpty());
    expect_idle_after_export();

    // With the options changed meanwhile, a failure leaves the button off.
    QFile::remove(destination());
    // Stalls the job at "Reading messages", just before it opens the database.
    StatusGate gate(QStringLiteral("Reading messages"));
    live.probes.export_ = gate.probe();
    options().mark_export_options_changed();
    panel->apply_btn->click();
    panel->export_btn->click();
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));
    // The job opens the Messages database next; without it the export fails.
    ASSERT_TRUE(QFile::remove(window->session().dataset()->sms_db_path()));
    // Options change during the run; after the failure the button therefore stays off.
    options().mark_export_options_changed();
    gate.release.release();
    ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 60000));
    EXPECT_EQ(box_titles().back(), QStringLiteral("Export failed"));
    EXPECT_FALSE(panel->export_btn->isEnabled());
    // The failed run leaves no files or folders in the destination.
    EXPECT_EQ(tree(destination()), QStringList());
}

TEST_F(ExportTaskTest, DroppingTheListDuringAnExportKeepsItsDatabaseUntilTheEnd) {
    select(backup.code_chat);
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    panel->apply_btn->click();
    // Saved before the dataset is dropped, so the folder can be checked afterwards.
    const QString workspace = window->session().dataset()->workspace();
    StatusGate gate(QStringLiteral("Reading messages"));
    live.probes.export_ = gate.probe();
    panel->export_btn->click();
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));

    // Drops the loaded dataset while the job is stalled; the job's own hold on the workspace must
    // keep the database file on disk.
    window->loading->_invalidate_loaded_dataset(QStringLiteral("Backup selection changed."));
    EXPECT_FALSE(window->session().dataset());
    EXPECT_TRUE(QFileInfo(workspace + QStringLiteral("/sms.db")).isFile());

    gate.release.release();
    ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 60000));
    EXPECT_TRUE(window->status->text().startsWith(QStringLiteral("Export complete: ")))
        << window->status->text().toStdString();
    EXPECT_TRUE(QFileInfo(*task().last_export_path + QStringLiteral("/conversation.csv")).isFile());
    // Once the job finishes, the held workspace is removed.
    EXPECT_FALSE(QFileInfo::exists(workspace));
    // No conversation is selected any more.
    EXPECT_FALSE(panel->export_btn->isEnabled());
}

TEST_F(ExportTaskTest, ClosingDuringAnExportStopsItAndRemovesTheHeldWorkspace) {
    select(backup.code_chat);
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    panel->apply_btn->click();
    const QString workspace = window->session().dataset()->workspace();
    StatusGate gate(QStringLiteral("Reading messages"));
    live.probes.export_ = gate.probe();
    panel->export_btn->click();
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));
    // Leaves the workspace held only by the stalled job.
    window->loading->_invalidate_loaded_dataset(QStringLiteral("Backup selection changed."));
    ASSERT_TRUE(QFileInfo::exists(workspace));

    // The close waits for the job on this thread; the job goes on once released from elsewhere.
    dialogs.answer(QStringLiteral("Cancel Operation and Close"));
    // close() blocks this thread while waiting for the job, so the gate must be released from
    // another thread; 300 ms lets the close reach its wait first.
    std::thread releaser([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate.release.release();
    });
    // Returns true once the job has stopped and the window agrees to close.
    const bool closed = window->close();
    releaser.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(box_titles(), QStringList{QStringLiteral("Operation in progress")});
    // The close removed the held workspace and the canceled job published nothing.
    EXPECT_FALSE(QFileInfo::exists(workspace));
    EXPECT_EQ(tree(destination()), QStringList());
    test::pump(50);
}

// A transcript printed in pieces (by a stand-in browser that prints one page a piece): the status line names
// every piece in turn and then the join, and the joined PDF is published.
TEST_F(ExportTaskTest, PrintingInPiecesShowsEachPieceInTheStatusLine) {
    // A browser script that prints one page for each piece.
    const QString browser = test::write_one_page_browser(home.file(QStringLiteral("bin/browser")));
    PdfAttemptLimits limits;
    // A markup bound of one byte is smaller than any message, so each message becomes its own
    // piece.
    limits.pieces.markup_bytes = 1;
    // Routes PDF printing through the one-page browser with the tight limits, keeping the real
    // status callback.
    live.export_.print_pdf = [&](const QString& html, const QString& pdf, const StatusCallback& status) {
        _html_to_pdf_with(html, pdf, {{QStringLiteral("Stand-in"), browser}}, limits, status);
    };
    // The job waits at each printing text until the test has seen it in the window.
    QSemaphore sent;
    QSemaphore seen;
    live.probes.export_ = [&](const QString& text) {
        if (text.startsWith(QLatin1String("Printing PDF... ")) ||
            text.startsWith(QLatin1String("Joining PDF"))) {
            sent.release();
            // Blocks the job up to 30000 ms, so the status line cannot move on before the test
            // reads it.
            seen.tryAcquire(1, 30000);
        }
    };
    select(backup.group_chat);
    panel->format->setCurrentText(QStringLiteral("PDF only"));
    panel->apply_btn->click();
    panel->export_btn->click();
    ASSERT_TRUE(test::job(*window, "exportJob").busy());
    QStringList shown;
    // Loops while the job is busy, waiting each time for a new text or for the job to end.
    while (wait_until([&] { return sent.available() > 0 || !test::job(*window, "exportJob").busy(); }) &&
           test::job(*window, "exportJob").busy()) {
        sent.acquire();
        // The job sent the text before it stopped: the line shows it once the event has arrived.
        const QString before = shown.value(shown.size() - 1);
        // Waits until the status line shows a printing or joining text other than the last one
        // seen.
        EXPECT_TRUE(wait_until([&] {
            const QString now = window->status->text();
            return now != before && (now.startsWith(QLatin1String("Printing PDF... ")) ||
                                     now.startsWith(QLatin1String("Joining PDF")));
        }));
        shown << window->status->text();
        EXPECT_EQ(panel->export_activity_text->text(), shown.last());
        // Lets the job continue to the next piece.
        seen.release();
    }
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "exportJob").busy(); }));
    // A bound below one message's size makes every message a piece of its own.
    QStringList expected;
    // With N group messages the list is "Printing PDF... 1 of N" through "N of N", then "Joining
    // PDF pages...".
    for (int piece = 1; piece <= test::GROUP_MESSAGES; ++piece) {
        expected << QStringLiteral("Printing PDF... %1 of %2").arg(piece).arg(test::GROUP_MESSAGES);
    }
    expected << QStringLiteral("Joining PDF pages...");
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(task().last_export_path);
    // One page per piece, so the joined PDF has one page per group message.
    EXPECT_EQ(pdf_page_count(*task().last_export_path + QStringLiteral("/conversation.pdf")),
              test::GROUP_MESSAGES);
    expect_idle_after_export();
}

} // namespace
} // namespace qb
