/*
 * Drives the main window end to end against a backup written in the older Manifest.mbdb index
 * format. The fixture builds and loads the backup, and the test checks how the backup list and
 * context label name it. It then exports the group chat as HTML with an attachment package,
 * verifies that package through scripted dialogs, reduces the backup and reloads the reduced copy.
 * Each step waits until its named background job is idle before checking results, so the steps
 * must run in this order.
 */
#include "backup/discovery.h"
#include "export_ui_fixture.h"
#include "ui/backup_reduction.h"
#include "ui/core/backup_identity.h"
#include "ui/core/backup_texts.h"
#include "ui/core/loaded_dataset.h"
#include "ui/package_verification.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidgetItem>
#include <QPushButton>

namespace qb {
namespace {

using test::wait_until;

// A backup of iOS 9.3.6 in the older format (Manifest.mbdb) loaded in the window.
class LegacyBackupWindowTest : public test::ExportUiTest {
protected:
    void SetUp() override {
        ExportUiTest::SetUp();
        // Set after the base SetUp and before open_loaded, so the format is chosen before the
        // backup is opened.
        index_format = test::IndexFormat::Mbdb;
        open_loaded();
    }
};

// The whole way through the window: listed as an older backup, exported with its attachment package,
// the package verified, and the backup reduced to an older-format copy that loads again.
TEST_F(LegacyBackupWindowTest, ExportsVerifiesAndReducesAnOlderBackup) {
    ASSERT_EQ(window->session().backup()->format, BackupFormat::Mbdb);
    ASSERT_NE(page->backup_list->currentItem(), nullptr);
    EXPECT_TRUE(page->backup_list->currentItem()->text().endsWith(
        QStringLiteral(" \u2022 Full backup \u2022 iOS 9.3.6 (older backup format)")))
        << page->backup_list->currentItem()->text().toStdString();
    EXPECT_TRUE(page->backup_context_label->text().startsWith(
        QStringLiteral("Test iPhone - iOS 9.3.6 (older backup format) - ")))
        << page->backup_context_label->text().toStdString();
    EXPECT_EQ(page->conversation_list->count(), 3);

    select(backup.group_chat);
    panel->format->setCurrentText(QStringLiteral("HTML only"));
    panel->attachment_package->setChecked(true);
    panel->apply_btn->click();
    ASSERT_TRUE(export_now(120000));
    // On failure, the titles of the message boxes seen so far are printed to explain why no export
    // path was set.
    ASSERT_TRUE(task().last_export_path.has_value()) << box_titles().join(u',').toStdString();
    const QString folder = *task().last_export_path;
    // Packaged files are named with a running ATT number before the original file name, listed
    // here in name order.
    EXPECT_EQ(QDir(folder + QStringLiteral("/Attachments")).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("ATT-0001_notes.pdf"), QStringLiteral("ATT-0002_photo.jpg")}));

    QString headline;
    // Answers are queued before the click, in the order the dialogs open: the prompt titled Select
    // Package, then the folder picker given the export folder, then the result dialog, whose first
    // label is kept as the headline and which is accepted.
    dialogs.answer(QStringLiteral("Select Package"));
    dialogs.answer_file(folder);
    dialogs.answer_dialog([&](QDialog& dialog) {
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        headline = labels.isEmpty() ? QString() : labels.front()->text();
        return static_cast<int>(QDialog::Accepted);
    });
    page->verify_package_btn->click();
    // Verification runs as a background job, and the checks wait until it is no longer busy, for
    // up to 30 s.
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "packageVerifyJob").busy(); }, 30000));
    EXPECT_EQ(headline, QStringLiteral("EXPORT VERIFIED"));
    EXPECT_EQ(window->status->text(), QStringLiteral("Export integrity verified."));

    dialogs.answer(QStringLiteral("Create Verified Archive"));
    page->reduce_btn->click();
    // The reduction gets up to a minute. Afterwards the session points at a sibling folder named
    // after the original with the -QBK-Minimal suffix.
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "reduceBackupJob").busy(); }, 60000));
    EXPECT_EQ(box_titles().last(), QStringLiteral("Reduced Backup Created"));
    const QString reduced = backup.folder + QStringLiteral("-QBK-Minimal");
    ASSERT_TRUE(window->session().backup());
    EXPECT_EQ(window->session().backup()->path, reduced);
    EXPECT_EQ(window->session().backup()->format, BackupFormat::Mbdb);
    // The reduced copy keeps the older index file and gains no Manifest.db, so its format is
    // carried over rather than converted.
    EXPECT_TRUE(QFileInfo::exists(reduced + QStringLiteral("/Manifest.mbdb")));
    EXPECT_FALSE(QFileInfo::exists(reduced + QStringLiteral("/Manifest.db")));
    EXPECT_TRUE(page->backup_list->currentItem()->text().endsWith(
        QStringLiteral(" \u2022 Reduced backup \u2022 iOS 9.3.6 (older backup format)")));

    // The reduced copy loads with every conversation.
    page->load_btn->click();
    ASSERT_TRUE(wait_until(
        [&] {
            // Loading counts as done only when the list job is idle and the dataset's identity
            // matches the reduced path, so a dataset still left from the original backup does not
            // pass.
            return !test::job(*window, "conversationListJob").busy() && window->session().dataset() &&
                   window->session().dataset()->identity() == _backup_path_identity(reduced);
        },
        30000));
    EXPECT_EQ(page->conversation_list->count(), 3);
}

} // namespace
} // namespace qb
