/*
 * Checks an exported package's files against their recorded SHA-256 values when the Verify button
 * is clicked. A click shows a warning and then a folder chooser. It then starts the check on a job
 * slot, passing a status callback, and disables the button until the job's finished callback
 * re-enables it. A successful result opens a modal report dialog from which the report can be
 * saved as text. A failure shows a status line and an error dialog. The last chosen folder is
 * remembered so that the suggested report path can fall back to it.
 */
#include "ui/package_verification.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "exporter/load_conversations.h"
#include "platform/platform.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/shell/shell.h"
#include "ui/widgets.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
namespace {

// The button's idle text, put back after each check.
const QString VERIFY_TEXT = QStringLiteral("Verify Export Integrity");

// Builds the summary counts shown above the report, with each value passed through count_text and
// separated by a bullet gap.
QString counts_line(const AttachmentVerification& result) {
    const QString gap = QStringLiteral("   \u2022   ");
    QString line = QStringLiteral("Attachments checked: ") + count_text(result.total) + gap +
                   QStringLiteral("Verified: ") + count_text(result.verified) + gap +
                   QStringLiteral("Modified: ") + count_text(result.modified_count()) + gap +
                   QStringLiteral("Missing: ") + count_text(result.missing_count());
    // A package whose transcript files were hashed too says how they fared on a line of its own.
    const TranscriptFilesVerification& t = result.transcript;
    // An empty manifest path means the transcript files were not hashed, and no second line is
    // added.
    if (!t.manifest_path.isEmpty()) {
        line += QStringLiteral("\nTranscript files checked: ") + count_text(t.total) + gap +
                QStringLiteral("Verified: ") + count_text(t.verified) + gap + QStringLiteral("Modified: ") +
                count_text(t.modified_count()) + gap + QStringLiteral("Missing: ") +
                count_text(t.missing_count()) + gap + QStringLiteral("Added: ") +
                count_text(t.unexpected_count());
    }
    return line;
}

} // namespace

// The window serves both as the Qt parent and as the shell for status, errors and dialog parents.
// The destination callback is kept and called on each click.
PackageVerification::PackageVerification(MainWindow& window, QPushButton* button,
                                         std::function<QString()> destination_text)
    : QObject(&window), window_(window), shell_(window), button_(button),
      destination_text_(std::move(destination_text)),
      job_(QStringLiteral("packageVerifyJob"), JobSlot::OnClose::Leave, this) {
    connect(button_, &QPushButton::clicked, this, &PackageVerification::verify_legal_package);
}

void PackageVerification::verify_legal_package() {
    // A click while a check is running does nothing.
    if (job_.running()) {
        return;
    }
    dialogs::Message warning;
    warning.icon = QMessageBox::Warning;
    warning.title = QStringLiteral("Before checking export integrity");
    warning.text = QStringLiteral(
        "Do not add, remove, rename, edit, or save over files in the package while verification is running.");
    warning.informative_text =
        QStringLiteral("Quillbrook performs a read-only check of the Attachments folder "
                       "against the SHA-256 values in Attachment_Index.csv.");
    warning.buttons = {{QStringLiteral("Select Package"), QMessageBox::AcceptRole},
                       {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    // Only the "Select Package" button proceeds. Cancel, or closing the box, returns with the
    // button untouched.
    if (dialogs::show_message(shell_.dialog_parent(), warning).text != QLatin1String("Select Package")) {
        return;
    }
    // The chooser opens at the export destination field, trimmed and with the user prefix
    // expanded.
    const QString start = platform::expand_user(destination_text_().trimmed());
    const std::optional<QString> folder = dialogs::choose_folder(
        shell_.dialog_parent(), QStringLiteral("Select exported package folder"), start);
    // A cancelled chooser, or one that returns an empty path, ends here before any state changes.
    if (!folder || folder->isEmpty()) {
        return;
    }
    // The warning and the chooser run event loops of their own; a check started meanwhile wins.
    if (job_.running()) {
        return;
    }

    // Kept so that the report path can fall back to this folder if the result carries no package
    // directory.
    package_folder = *folder;
    button_->setEnabled(false);
    button_->setText(QStringLiteral("Checking Integrity..."));
    shell_.show_status(QStringLiteral("Checking exported file integrity..."));

    // The work lambda captures only the path by value, not this. Its result travels as a shared
    // pointer to const inside a QVariant.
    job_.start(
        [path = *folder](const Worker::StatusFn& status) {
            return QVariant::fromValue(
                std::make_shared<const AttachmentVerification>(verify_attachment_package(path, status)));
        },
        QStringLiteral("verifying an exported attachment package"),
        {.status = [this](const QString& text) { shell_.show_status(text); },
         .done =
             [this](const QVariant& value) {
                 // If the value does not hold that pointer type, or the pointer is null, no report
                 // dialog is shown.
                 if (const auto result = value.value<std::shared_ptr<const AttachmentVerification>>()) {
                     _legal_verify_done(*result);
                 }
             },
         .failed = [this](const QString& text) { _legal_verify_failed(text); },
         .finished = [this] { _legal_verify_finished(); }});
}

// The folder is taken from, in order: the result's package_dir, then the chosen folder, then the
// home directory. The report is named after the package and placed beside it, not inside it. For
// example, "~/Exports/Chat/" is cleaned to ".../Exports/Chat", which gives
// ".../Exports/Chat_Verification_Report.txt".
QString PackageVerification::_suggested_report_path(const AttachmentVerification& result) const {
    QString folder = result.package_dir;
    if (folder.isEmpty()) {
        folder = package_folder.value_or(QString());
    }
    if (folder.isEmpty()) {
        folder = platform::home_dir();
    }
    const QFileInfo package(QDir::cleanPath(platform::expand_user(folder)));
    return QDir(package.absolutePath())
        .filePath(package.fileName() + QStringLiteral("_Verification_Report.txt"));
}

// Returns false both when the chooser is cancelled and when writing fails; a failed write also
// shows an error dialog. On success it returns true after a status line and an information box.
bool PackageVerification::save_report(QWidget* parent, const AttachmentVerification& result,
                                      const QString& report) {
    const std::optional<QString> path = dialogs::choose_save_file(
        parent, QStringLiteral("Save Verification Report"), _suggested_report_path(result),
        QStringLiteral("Text files (*.txt);;All files (*.*)"));
    if (!path || path->isEmpty()) {
        return false;
    }
    try {
        // Built beside the chosen file and moved over it in one step: an earlier report there is
        // either replaced whole or left as it was.
        write_file_atomic(*path, report.toUtf8());
    } catch (const std::exception& error) {
        shell_.show_error(QStringLiteral("Could not save verification report"), error_message(error));
        return false;
    }
    const QString shown = QDir::toNativeSeparators(*path);
    shell_.show_status(QStringLiteral("Verification report saved: %1").arg(shown));
    dialogs::inform(parent, QStringLiteral("Report saved"),
                    QStringLiteral("Verification report saved to:\n%1").arg(shown));
    return true;
}

// The report text is built once and shared by the view and every save. Save can be clicked any
// number of times while the dialog is open.
void PackageVerification::_legal_verify_done(const AttachmentVerification& result) {
    const QString report = format_attachment_verification_report(result);

    QDialog dialog(shell_.dialog_parent());
    dialog.setWindowTitle(QStringLiteral("Export Integrity Verification"));
    dialog.setModal(true);
    dialog.resize(720, 540);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    // Both the headline text and its style name depend only on result.ok.
    QLabel* headline = widgets::plain_label(
        result.ok ? QStringLiteral("EXPORT VERIFIED") : QStringLiteral("ATTENTION REQUIRED"),
        result.ok ? QStringLiteral("stateGood") : QStringLiteral("stateBad"), &dialog);
    headline->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: 800;"));
    layout->addWidget(headline);
    layout->addWidget(widgets::plain_label(counts_line(result), QString(), &dialog));
    layout->addWidget(widgets::plain_label(
        QStringLiteral("Verification compares the Attachments folder to the SHA-256 values "
                       "in Attachment_Index.csv. Do not modify the package while a "
                       "verification is running."),
        QStringLiteral("muted"), &dialog));

    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The report lines its counts up in columns.
    view->setStyleSheet(QStringLiteral("font-family: \"%1\";")
                            .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family()));
    view->setPlainText(report);
    layout->addWidget(view, 1);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Save Verification Report..."), &dialog);
    save->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
    close->setObjectName(QStringLiteral("secondary"));
    close->setAutoDefault(false);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Capturing by reference is sound here because exec_dialog blocks until the dialog closes, and
    // the dialog, result and report outlive it.
    connect(save, &QPushButton::clicked, &dialog, [&] { save_report(&dialog, result, report); });
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);

    dialogs::exec_dialog(dialog);
    // The final status is set after the dialog has closed, so it stays visible over any status set
    // by a save.
    shell_.show_status(result.ok ? QStringLiteral("Export integrity verified.")
                                 : QStringLiteral("Export integrity check found issues."));
}

void PackageVerification::_legal_verify_failed(const QString& text) {
    // The status line is set first, then the error dialog shows the job's failure text.
    shell_.show_status(QStringLiteral("Export integrity verification could not be completed."));
    shell_.show_error(QStringLiteral("Could not verify export integrity"), text);
}

// Restores the idle text and re-enables the button, which verify_legal_package disabled.
void PackageVerification::_legal_verify_finished() {
    button_->setText(VERIFY_TEXT);
    button_->setEnabled(true);
}

} // namespace qb
