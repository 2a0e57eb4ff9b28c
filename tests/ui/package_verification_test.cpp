/*
 * Runs the main window's "Verify Export Integrity" button against a real HTML export with its
 * evidence package, which each test builds anew from the sample messages backup. Each test scripts
 * the dialogs in the order the button raises them: the warning (answered "Select Package" or
 * "Cancel"), then the folder chooser, then a callback. The callback reads the verification dialog
 * through shown_in and presses its buttons. The test then waits for packageVerifyJob to go idle
 * and checks the counts, the report lines, the status bar and the button. Tests change the package
 * first, by appending bytes, deleting files or removing the index, to reach each outcome.
 */
#include "exporter/export_job.h"
#include "exporter/load_conversations.h"
#include "messages_backup.h"
#include "support/qt_printers.h"
#include "support/scoped_tz.h"
#include "ui/core/worker.h"
#include "ui/dialogs.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/package_verification.h"
#include "ui_test_support.h"

#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <memory>

namespace qb {
namespace {

using dialogs::FileDialogKind;
using dialogs::ScriptedDialogs;
using test::UiTest;
using test::wait_until;

// Status-bar text after a check that passed; several tests expect the window to end on it, even
// after a report was saved.
const QString VERIFIED_TEXT = QStringLiteral("Export integrity verified.");

// Returns the first button in the dialog whose text matches exactly. If none matches, it records a
// non-fatal test failure and returns nullptr.
QPushButton* button_named(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// What the verification dialog showed.
struct Shown {
    // Text of the dialog's first QLabel.
    QString headline;
    // Text of the second QLabel: one line for attachments, then one for transcript files.
    QString counts;
    // The full plain-text report from the dialog's text view.
    QString report;
};

// Relies on label order: the first QLabel found is taken as the headline and the second as the
// counts. With fewer than two labels both stay empty. The report view must be read-only, and a
// missing view leaves report empty.
Shown shown_in(QDialog& dialog) {
    Shown shown;
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    if (labels.size() >= 2) {
        shown.headline = labels[0]->text();
        shown.counts = labels[1]->text();
    }
    if (auto* view = dialog.findChild<QPlainTextEdit*>()) {
        EXPECT_TRUE(view->isReadOnly());
        shown.report = view->toPlainText();
    }
    return shown;
}

// Each test gets its own package and a fresh window. The members are built in declaration order
// before SetUp, so the New York zone is in force before the package or window exists, and it is
// undone last.
class PackageVerificationTest : public UiTest {
protected:
    // The package is exported before the window is made, so the folder already exists when any
    // button is pressed.
    void SetUp() override {
        UiTest::SetUp();
        package = make_package();
        window = std::make_unique<MainWindow>(test::services());
        button = window->export_page->verify_package_btn;
    }
    void TearDown() override {
        // Waits for both the verification job and the backup scan job to go idle before the window
        // is destroyed, so no worker is left running against a deleted window.
        EXPECT_TRUE(wait_until([&] {
            return !test::job(*window, "packageVerifyJob").busy() &&
                   !test::job(*window, "backupScanJob").busy();
        }));
        window.reset();
    }

    // A real export of the sample conversation with its evidence package; returns the export folder.
    QString make_package() {
        // The conversations are loaded into a separate workspace. Of those titled "Ada Lovelace",
        // the last one found is exported.
        const QString backup_path = test::write_messages_backup(home.file(QStringLiteral("backup")));
        BackupInfo backup;
        backup.path = backup_path;
        backup.device_name = QStringLiteral("Test iPhone");
        backup.ios_version = QStringLiteral("17.4");
        const QString workspace = home.file(QStringLiteral("workspace"));
        EXPECT_TRUE(QDir().mkpath(workspace));
        ConversationLoad load = load_conversations(backup, std::nullopt, workspace);
        const Conversation* ada = nullptr;
        for (const Conversation& conversation : load.conversations) {
            if (conversation.title == QLatin1String("Ada Lovelace")) {
                ada = &conversation;
            }
        }
        EXPECT_NE(ada, nullptr);
        ExportRequest request;
        request.backup_path = backup_path;
        request.ios_version = backup.ios_version;
        request.backup = backup;
        request.sms_db_path = load.sms_db_path;
        request.contact_lookup = std::make_shared<const ContactLookup>(load.contact_lookup);
        request.compatibility_profile =
            std::make_shared<const CompatibilityProfile>(load.compatibility_profile);
        request.conversation_id = ada->chat_id;
        request.conversation_title = ada->title;
        request.format = EXPORT_FORMAT_HTML;
        request.include_attachments = true;
        request.attachment_package = true;
        request.destination = home.file(QStringLiteral("Exports"));
        // The attachment stored twice: the copy in MediaDomain.
        for (const AttachmentAmbiguity& ambiguity : load.conversation_index.at(ada->chat_id).ambiguities) {
            for (const AttachmentCandidate& candidate : ambiguity.candidates) {
                if (candidate.domain == QLatin1String("MediaDomain")) {
                    request.attachment_choices[ambiguity.relative_path] = AttachmentChoice{false, candidate};
                }
            }
        }
        // run_export_job returns the export folder, which becomes the package every test verifies.
        const QString folder = run_export_job(request);
        // Replaces the loaded database connection with an empty SqliteDb before load goes out of
        // scope.
        load.connection = SqliteDb();
        return folder;
    }

    QStringList attachment_files() const {
        // Files only, sorted by name, so index 1 and index 2 pick the same attachments on every
        // run.
        return QDir(package + QStringLiteral("/Attachments")).entryList(QDir::Files, QDir::Name);
    }

    // Presses the button with the warning answered and the folder chosen; waits for the check to end.
    void verify(const std::optional<QString>& folder) {
        // The answers are queued before the click because the click asks the warning first and
        // then the folder chooser. A nullopt folder stands for cancelling the chooser.
        dialogs.answer(QStringLiteral("Select Package"));
        dialogs.answer_file(folder);
        button->click();
        // Up to 30 s for the check. ASSERT inside this void helper only leaves the helper, not the
        // calling test.
        ASSERT_TRUE(wait_until([&] { return !test::job(*window, "packageVerifyJob").busy(); }, 30000));
    }

    test::ScopedTimeZone zone{"America/New_York"};
    ScriptedDialogs dialogs;
    QString package;
    std::unique_ptr<MainWindow> window;
    QPushButton* button = nullptr;
};

TEST_F(PackageVerificationTest, UntouchedPackageVerifies) {
    ASSERT_EQ(attachment_files().size(), 3) << attachment_files().join(u',').toStdString();
    // The chooser's starting folder is taken from this destination with "~" expanded against the
    // test home; the check below expects home/Exports.
    window->export_page->options_panel->destination->setText(QStringLiteral("~/Exports"));
    EXPECT_EQ(button->text(), QStringLiteral("Verify Export Integrity"));
    EXPECT_EQ(
        window->export_page->verify_package_help->text(),
        QStringLiteral("Checks SHA-256 hashes to confirm exported files have not been changed since the "
                       "package was created."));
    EXPECT_EQ(button->toolTip(), window->export_page->verify_package_help->text());

    Shown shown;
    QString status_during_check;
    bool enabled_during_check = true;
    QString text_during_check;
    dialogs.answer(QStringLiteral("Select Package"));
    dialogs.answer_file(package);
    // Records what the dialog shows and checks its fixed 720x540 size. It then presses Close and
    // returns the resulting dialog code to the scripted dialogs.
    dialogs.answer_dialog([&](QDialog& dialog) {
        shown = shown_in(dialog);
        EXPECT_EQ(dialog.size(), QSize(720, 540));
        button_named(dialog, QStringLiteral("Close"))->click();
        return dialog.result();
    });
    button->click();
    // Read right after the click, before the job can finish: the busy status, the disabled button
    // and its new text are set at once.
    status_during_check = window->status->text();
    enabled_during_check = button->isEnabled();
    text_during_check = button->text();
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "packageVerifyJob").busy(); }, 30000));

    EXPECT_EQ(status_during_check, QStringLiteral("Checking exported file integrity..."));
    EXPECT_FALSE(enabled_during_check);
    EXPECT_EQ(text_during_check, QStringLiteral("Checking Integrity..."));

    // Only the warning was shown as a message box. A check that passes raises no success or error
    // message.
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const dialogs::Message& warning = dialogs.messages()[0];
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.title, QStringLiteral("Before checking export integrity"));
    EXPECT_EQ(warning.text,
              QStringLiteral("Do not add, remove, rename, edit, or save over files in the package "
                             "while verification is running."));
    EXPECT_EQ(warning.informative_text,
              QStringLiteral("Quillbrook performs a read-only check of the Attachments "
                             "folder against the SHA-256 values in Attachment_Index.csv."));
    ASSERT_EQ(warning.buttons.size(), 2u);
    EXPECT_EQ(warning.buttons[0].text, QStringLiteral("Select Package"));
    EXPECT_EQ(warning.buttons[1].text, QStringLiteral("Cancel"));
    ASSERT_EQ(dialogs.file_requests().size(), 1u);
    EXPECT_EQ(dialogs.file_requests()[0].kind, FileDialogKind::Folder);
    EXPECT_EQ(dialogs.file_requests()[0].title, QStringLiteral("Select exported package folder"));
    EXPECT_EQ(dialogs.file_requests()[0].start, home.file(QStringLiteral("Exports")));

    EXPECT_EQ(dialogs.dialog_titles(), std::vector<QString>{QStringLiteral("Export Integrity Verification")});
    EXPECT_EQ(shown.headline, QStringLiteral("EXPORT VERIFIED"));
    // The package holds 3 attachments and 4 transcript files, all matching their recorded SHA-256
    // values.
    EXPECT_EQ(shown.counts,
              QStringLiteral("Attachments checked: 3   \u2022   Verified: 3   \u2022   Modified: 0   "
                             "\u2022   Missing: 0\n"
                             "Transcript files checked: 4   \u2022   Verified: 4   \u2022   Modified: 0   "
                             "\u2022   Missing: 0   \u2022   Added: 0"))
        << shown.counts.toStdString();
    EXPECT_TRUE(shown.report.contains(QStringLiteral("\nResult: PACKAGE VERIFIED\n")))
        << shown.report.toStdString();
    // The report names the package by its canonical path, with any symlinks resolved.
    EXPECT_TRUE(shown.report.contains(QStringLiteral("Package: ") + QFileInfo(package).canonicalFilePath()));
    EXPECT_EQ(window->status->text(), VERIFIED_TEXT);
    // The window remembers the last package checked.
    EXPECT_EQ(window->package_verification->package_folder.value_or(QString()), package);
    EXPECT_EQ(button->text(), QStringLiteral("Verify Export Integrity"));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(PackageVerificationTest, ChangedPackageNeedsAttention) {
    // Appending one byte to the second attachment changes its hash, and deleting the third makes
    // it missing. Traced result: 3 checked, 1 verified, 1 modified, 1 missing, with the transcript
    // line unchanged.
    const QString changed = attachment_files().value(1);
    ASSERT_FALSE(changed.isEmpty());
    QFile file(package + QStringLiteral("/Attachments/") + changed);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("!");
    file.close();
    ASSERT_TRUE(QFile::remove(package + QStringLiteral("/Attachments/") + attachment_files().value(2)));

    Shown shown;
    dialogs.answer_dialog([&](QDialog& dialog) {
        shown = shown_in(dialog);
        // No button is pressed; Rejected is returned, as when the window's close button ends the
        // dialog.
        return int(QDialog::Rejected); // closed with the window's close button
    });
    verify(package);

    EXPECT_EQ(shown.headline, QStringLiteral("ATTENTION REQUIRED"));
    EXPECT_EQ(shown.counts,
              QStringLiteral("Attachments checked: 3   \u2022   Verified: 1   \u2022   Modified: 1   "
                             "\u2022   Missing: 1\n"
                             "Transcript files checked: 4   \u2022   Verified: 4   \u2022   Modified: 0   "
                             "\u2022   Missing: 0   \u2022   Added: 0"));
    // Each changed file is listed on its own line, indented two spaces.
    EXPECT_TRUE(shown.report.contains(QStringLiteral("  MODIFIED: ") + changed + u'\n'))
        << shown.report.toStdString();
    EXPECT_TRUE(shown.report.contains(QStringLiteral("Result: ATTENTION REQUIRED")));
    EXPECT_EQ(window->status->text(), QStringLiteral("Export integrity check found issues."));
}

// An edited transcript, with every attachment intact, still needs attention, and the dialog says which.
TEST_F(PackageVerificationTest, EditedTranscriptNeedsAttention) {
    // An HTML comment appended to the transcript changes its hash while every attachment stays
    // intact. The transcript line becomes 3 verified and 1 modified.
    QFile html(package + QStringLiteral("/conversation.html"));
    ASSERT_TRUE(html.open(QIODevice::Append));
    html.write("<!-- edited -->");
    html.close();

    Shown shown;
    dialogs.answer_dialog([&](QDialog& dialog) {
        shown = shown_in(dialog);
        return int(QDialog::Rejected);
    });
    verify(package);

    EXPECT_EQ(shown.headline, QStringLiteral("ATTENTION REQUIRED"));
    EXPECT_TRUE(shown.counts.endsWith(
        QStringLiteral("Transcript files checked: 4   \u2022   Verified: 3   "
                       "\u2022   Modified: 1   \u2022   Missing: 0   \u2022   Added: 0")))
        << shown.counts.toStdString();
    EXPECT_TRUE(shown.report.contains(QStringLiteral("  MODIFIED: conversation.html\n")))
        << shown.report.toStdString();
    EXPECT_EQ(window->status->text(), QStringLiteral("Export integrity check found issues."));
}

TEST_F(PackageVerificationTest, AttachmentsFolderVerifiesItsPackageAndTheReportIsSavedBesideIt) {
    // The report file already exists with other content, so the save must overwrite it.
    const QString report_path = home.file(QStringLiteral("Reports/report.txt"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(report_path).path()));
    test::write_file(report_path, "an older report");
    Shown shown;
    dialogs.answer_dialog([&](QDialog& dialog) {
        shown = shown_in(dialog);
        // The save chooser's answer is queued inside the callback, because the chooser only opens
        // when Save is pressed.
        dialogs.answer_file(report_path);
        button_named(dialog, QStringLiteral("Save Verification Report..."))->click();
        button_named(dialog, QStringLiteral("Close"))->click();
        return dialog.result();
    });
    // The Attachments folder itself is chosen. The check still resolves to the package that
    // contains it, as the headline and the suggested report name show.
    verify(package + QStringLiteral("/Attachments"));

    EXPECT_EQ(shown.headline, QStringLiteral("EXPORT VERIFIED"));
    ASSERT_EQ(dialogs.file_requests().size(), 2u);
    const dialogs::FileRequest& save = dialogs.file_requests()[1];
    EXPECT_EQ(save.kind, FileDialogKind::SaveFile);
    EXPECT_EQ(save.title, QStringLiteral("Save Verification Report"));
    const QFileInfo package_info(QFileInfo(package).canonicalFilePath());
    // Worked example: a package at <home>/Exports/P suggests
    // <home>/Exports/P_Verification_Report.txt, beside the package rather than inside it.
    EXPECT_EQ(save.start, package_info.path() + u'/' + package_info.fileName() +
                              QStringLiteral("_Verification_Report.txt"));
    EXPECT_EQ(save.filter, QStringLiteral("Text files (*.txt);;All files (*.*)"));

    // The saved file equals the shown report exactly, so none of the older content survives.
    EXPECT_EQ(QString::fromUtf8(test::read_file(report_path)), shown.report);
    // Replaced in one step: nothing but the report is left beside it.
    EXPECT_EQ(
        QDir(QFileInfo(report_path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("report.txt")});
    // First the warning, then the "Report saved" confirmation naming the path.
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Report saved"));
    EXPECT_EQ(dialogs.messages()[1].text, QStringLiteral("Verification report saved to:\n") + report_path);
    // Closing the dialog afterwards replaces the saved-report status with the outcome.
    EXPECT_EQ(window->status->text(), VERIFIED_TEXT);
}

TEST_F(PackageVerificationTest, FailedSaveKeepsTheDialogOpen) {
    // Its parent folder does not exist, so the first save must fail.
    const QString unwritable = home.file(QStringLiteral("no such folder/report.txt"));
    const QString writable = home.file(QStringLiteral("report.txt"));
    bool open_after_failure = false;
    QStringList titles_after_failure;
    QString status_after_save;
    dialogs.answer_dialog([&](QDialog& dialog) {
        // The dialog is shown so that isVisible below tells whether the failed save closed it.
        dialog.show();
        dialogs.answer_file(unwritable);
        button_named(dialog, QStringLiteral("Save Verification Report..."))->click();
        open_after_failure = dialog.isVisible();
        for (const auto& message : dialogs.messages()) {
            titles_after_failure << message.title;
        }
        // The report can still be saved elsewhere from the same dialog.
        dialogs.answer_file(writable);
        button_named(dialog, QStringLiteral("Save Verification Report..."))->click();
        // Read before Close: a successful save first puts the saved path in the status bar.
        status_after_save = window->status->text();
        button_named(dialog, QStringLiteral("Close"))->click();
        return dialog.result();
    });
    verify(package);

    EXPECT_TRUE(open_after_failure);
    EXPECT_EQ(titles_after_failure, (QStringList{QStringLiteral("Before checking export integrity"),
                                                 QStringLiteral("Could not save verification report")}));
    const dialogs::Message& error = dialogs.messages()[1];
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_TRUE(error.text.startsWith(QStringLiteral("Could not write "))) << error.text.toStdString();
    // The failed save left no file behind.
    EXPECT_FALSE(QFileInfo::exists(unwritable));
    EXPECT_TRUE(QFileInfo(writable).isFile());
    EXPECT_EQ(status_after_save, QStringLiteral("Verification report saved: ") + writable);
    EXPECT_EQ(window->status->text(), VERIFIED_TEXT);
}

TEST_F(PackageVerificationTest, FolderWithoutIndexReachesTheErrorDialog) {
    // Declining the warning or the folder chooser starts nothing.
    dialogs.answer(QStringLiteral("Cancel"));
    button->click();
    dialogs.answer(QStringLiteral("Select Package"));
    dialogs.answer_file(std::nullopt);
    button->click();
    EXPECT_FALSE(test::job(*window, "packageVerifyJob").busy());
    EXPECT_EQ(dialogs.file_requests().size(), 1u);
    EXPECT_TRUE(button->isEnabled());

    // Without Attachment_Index.csv the check ends in an error message instead of the verification
    // dialog.
    ASSERT_TRUE(QFile::remove(package + QStringLiteral("/Attachment_Index.csv")));
    verify(package);

    EXPECT_TRUE(dialogs.dialog_titles().empty());
    // Three warnings, one per click, then the error.
    ASSERT_EQ(dialogs.messages().size(), 4u);
    const dialogs::Message& error = dialogs.messages()[3];
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.title, QStringLiteral("Could not verify export integrity"));
    EXPECT_EQ(error.text, QStringLiteral("Attachment_Index.csv was not found in the selected folder."));
    EXPECT_FALSE(error.details.isEmpty());
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Export integrity verification could not be completed."));
    EXPECT_EQ(button->text(), QStringLiteral("Verify Export Integrity"));
    EXPECT_TRUE(button->isEnabled());
}

} // namespace
} // namespace qb
