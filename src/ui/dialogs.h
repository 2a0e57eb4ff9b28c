#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

// Every message box and file dialog of the window goes through these functions, so that GUI tests can
// answer them without a person (ScriptedDialogs below) and see exactly what the user would have seen.
namespace qb::dialogs {

struct Button {
    QString text; // shown as written; "&" is a plain character, not a keyboard mnemonic
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
};

struct Message {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informative_text;
    QString details;             // offered behind the toolkit's "Show Details..." button when not empty
    std::vector<Button> buttons; // none: a single "OK"
    QString default_button;      // the text of the button Enter presses; the toolkit's choice when empty
    // The text and informative text are shown as written unless a box asks for markup: error texts
    // quote tools and phones, whose words must never be read as markup.
    Qt::TextFormat text_format = Qt::PlainText;
};

// The button the user chose: its text and role. Closing the box without a choice gives the box's
// escape button, or an empty text with RejectRole when it has none.
struct Answer {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::RejectRole;
};

// Shows a modal message box and returns the chosen button.
Answer show_message(QWidget* parent, const Message& message);

// Sets up box to show message exactly as show_message does (pictures of a recorded message use it);
// returns the added buttons in the order of the message's buttons.
std::vector<QAbstractButton*> fill_message_box(QMessageBox& box, const Message& message);

// A question with the given buttons and the warning icon; returns the chosen button's text.
QString ask(QWidget* parent, const QString& title, const QString& text, const std::vector<Button>& buttons,
            QMessageBox::Icon icon = QMessageBox::Warning);
void inform(QWidget* parent, const QString& title, const QString& text);
void warn(QWidget* parent, const QString& title, const QString& text);
void show_error_box(QWidget* parent, const QString& title, const QString& text,
                    const QString& informative_text, const QString& details);

// File dialogs; absent when the user cancels.
std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& start_dir);
std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& start_dir,
                                        const QString& filter);
std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& start_path,
                                        const QString& filter);

// A one-line text input (QInputDialog); absent when the user cancels.
std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo = QLineEdit::Normal);

// Runs one of the window's own modal dialogs and returns its result code (QDialog::Accepted or
// Rejected).
int exec_dialog(QDialog& dialog);

enum class FileDialogKind { Folder, OpenFile, SaveFile };

struct TextRequest {
    QString title;
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
};

struct FileRequest {
    FileDialogKind kind = FileDialogKind::Folder;
    QString title;
    QString start;
    QString filter;
};

// Test seam. While one of these lives, no dialog appears: each message box is recorded and answered
// with the next queued answer (by button text or by role), or closed without a choice when none is
// queued; each file dialog is recorded and gets the next queued path (or a cancel); each text input gets
// the next queued text (or a cancel); each dialog of the window's own is recorded by its window title
// and handed to the next queued handler, which may fill it in and returns its result code (Rejected
// when none is queued). GUI thread only.
class ScriptedDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void answer(const QString& button_text);
    void answer(QMessageBox::ButtonRole role);
    void answer_file(const std::optional<QString>& path);
    void answer_text(const std::optional<QString>& text);
    void answer_dialog(std::function<int(QDialog&)> handler);

    const std::vector<Message>& messages() const;
    const std::vector<FileRequest>& file_requests() const;
    const std::vector<TextRequest>& text_requests() const;
    const std::vector<QString>& dialog_titles() const;
    // Queued answers that no dialog has taken yet.
    int pending_answers() const;
};

} // namespace qb::dialogs
