/*
 * Routes every message box, file dialog, text input and window dialog either to the real Qt widget
 * or, while a ScriptedDialogs object lives, to one process-wide Script that records the request
 * and hands back the next queued answer of that kind. Each public function checks the script
 * pointer first, so under a script no window opens at all. Scripted message answers are matched
 * against the same button list that a real box would show, and an unanswered box falls back to the
 * same escape rule. The script exists from the ScriptedDialogs constructor to its destructor, and
 * the accessors dereference it without a check, so they need a live instance.
 */
#include "ui/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <deque>
#include <memory>
#include <variant>

namespace qb::dialogs {
namespace {

// Queues of pending answers, one per kind of dialog and each consumed from the front, plus records
// of every request in arrival order for tests to inspect.
struct Script {
    // Which alternative an entry holds decides how scripted_answer matches it: by exact button
    // text or by role.
    std::deque<std::variant<QString, QMessageBox::ButtonRole>> answers;
    std::deque<std::optional<QString>> files;
    std::deque<std::optional<QString>> texts;
    std::deque<std::function<int(QDialog&)>> dialog_handlers;
    std::vector<Message> messages;
    std::vector<FileRequest> file_requests;
    std::vector<TextRequest> text_requests;
    std::vector<QString> dialog_titles;
};

// The active script, if a test installed one.
std::unique_ptr<Script> script;

// An empty list means a single accepting "OK". Both fill_message_box and the answer mapping go
// through this, so the indexes of added buttons and of these buttons line up.
std::vector<Button> buttons_of(const Message& message) {
    if (message.buttons.empty()) {
        return {Button{QStringLiteral("OK"), QMessageBox::AcceptRole}};
    }
    return message.buttons;
}

// What closing the box without a choice gives, mirroring QMessageBox's own escape-button rule.
Answer escape_answer(const std::vector<Button>& buttons) {
    // A lone button is what closing gives, so the "OK" of inform or warn comes back even on
    // Escape.
    if (buttons.size() == 1) {
        return {buttons.front().text, buttons.front().role};
    }
    // RejectRole is searched before NoRole, and within a role the first listed button wins: for
    // "Continue Anyway" (Accept) and "Cancel" (Reject) the answer is "Cancel".
    for (QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole}) {
        for (const Button& button : buttons) {
            if (button.role == role) {
                return {button.text, button.role};
            }
        }
    }
    // No such button: an empty text with the default RejectRole.
    return {};
}

// The message is recorded before any answer is chosen, so even a box whose queued answer matches
// nothing appears in messages().
Answer scripted_answer(const Message& message) {
    script->messages.push_back(message);
    const std::vector<Button> buttons = buttons_of(message);
    if (script->answers.empty()) {
        return escape_answer(buttons);
    }
    // Copied before pop_front, which destroys the front element.
    const auto wanted = script->answers.front();
    script->answers.pop_front();
    for (const Button& button : buttons) {
        // Text is compared with the button's unescaped text, the same text the caller passed in.
        const bool match = std::holds_alternative<QString>(wanted)
                               ? button.text == std::get<QString>(wanted)
                               : button.role == std::get<QMessageBox::ButtonRole>(wanted);
        if (match) {
            return {button.text, button.role};
        }
    }
    // The script expected a button this box does not have; a test sees that in messages().
    return {};
}

// The request is taken by value and moved into the record.
std::optional<QString> scripted_file(FileRequest request) {
    script->file_requests.push_back(std::move(request));
    if (script->files.empty()) {
        return std::nullopt;
    }
    // A queued nullopt acts as a cancel, just like an empty queue.
    auto path = script->files.front();
    script->files.pop_front();
    return path;
}

// Qt's file dialogs return an empty string on cancel, which becomes absent here.
std::optional<QString> non_empty(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

std::vector<QAbstractButton*> fill_message_box(QMessageBox& box, const Message& message) {
    box.setIcon(message.icon);
    box.setWindowTitle(message.title);
    box.setTextFormat(message.text_format);
    box.setText(message.text);
    if (!message.informative_text.isEmpty()) {
        box.setInformativeText(message.informative_text);
        // The toolkit gives the informative text a label of its own, which reads markup on its own.
        if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(message.text_format);
        }
    }
    if (!message.details.isEmpty()) {
        box.setDetailedText(message.details);
    }
    std::vector<QAbstractButton*> added;
    for (const Button& button : buttons_of(message)) {
        QString label = button.text;
        // Doubling "&" stops Qt from reading it as a mnemonic, so "A&B" is shown as "A&B". The
        // returned Answer still carries the undoubled text.
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        added.push_back(box.addButton(label, button.role));
        // Matching uses the undoubled text; if several buttons share that text, the last one
        // becomes the default, since each match calls setDefaultButton again.
        if (!message.default_button.isEmpty() && button.text == message.default_button) {
            box.setDefaultButton(qobject_cast<QPushButton*>(added.back()));
        }
    }
    return added;
}

Answer show_message(QWidget* parent, const Message& message) {
    if (script != nullptr) {
        return scripted_answer(message);
    }
    QMessageBox box(parent);
    const std::vector<QAbstractButton*> added = fill_message_box(box, message);
    const std::vector<Button> buttons = buttons_of(message);
    box.exec();
    // added and buttons share one order, so the clicked pointer maps to its Button by index. A
    // null or foreign pointer falls through to the escape rule.
    QAbstractButton* clicked = box.clickedButton();
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (added[i] == clicked) {
            return {buttons[i].text, buttons[i].role};
        }
    }
    return escape_answer(buttons);
}

QString ask(QWidget* parent, const QString& title, const QString& text, const std::vector<Button>& buttons,
            QMessageBox::Icon icon) {
    Message message;
    message.icon = icon;
    message.title = title;
    message.text = text;
    message.buttons = buttons;
    // Only the text is returned, which is empty when the box was closed without a matching escape
    // button.
    return show_message(parent, message).text;
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    // An empty button list gives the single "OK".
    ask(parent, title, text, {}, QMessageBox::Information);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    ask(parent, title, text, {}, QMessageBox::Warning);
}

void show_error_box(QWidget* parent, const QString& title, const QString& text,
                    const QString& informative_text, const QString& details) {
    Message message;
    message.icon = QMessageBox::Critical;
    message.title = title;
    message.text = text;
    message.informative_text = informative_text;
    message.details = details;
    show_message(parent, message);
}

std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& start_dir) {
    if (script != nullptr) {
        // A folder request is recorded with an empty filter.
        return scripted_file({FileDialogKind::Folder, title, start_dir, QString()});
    }
    return non_empty(QFileDialog::getExistingDirectory(parent, title, start_dir));
}

std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& start_dir,
                                        const QString& filter) {
    if (script != nullptr) {
        return scripted_file({FileDialogKind::OpenFile, title, start_dir, filter});
    }
    return non_empty(QFileDialog::getOpenFileName(parent, title, start_dir, filter));
}

std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& start_path,
                                        const QString& filter) {
    if (script != nullptr) {
        return scripted_file({FileDialogKind::SaveFile, title, start_path, filter});
    }
    return non_empty(QFileDialog::getSaveFileName(parent, title, start_path, filter));
}

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo) {
    if (script != nullptr) {
        // The request is recorded before the queue is checked, so a cancel still leaves a record.
        script->text_requests.push_back({title, label, echo});
        if (script->texts.empty()) {
            return std::nullopt;
        }
        auto text = script->texts.front();
        script->texts.pop_front();
        return text;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, echo, QString(), &ok);
    // Only a cancel gives absent; an accepted empty input returns an empty string, unlike the file
    // dialogs.
    if (!ok) {
        return std::nullopt;
    }
    return text;
}

int exec_dialog(QDialog& dialog) {
    if (script != nullptr) {
        script->dialog_titles.push_back(dialog.windowTitle());
        if (script->dialog_handlers.empty()) {
            return QDialog::Rejected;
        }
        // The handler is moved out and popped before it runs, so a handler that opens another
        // window dialog hands that dialog the next queued handler.
        const auto handler = std::move(script->dialog_handlers.front());
        script->dialog_handlers.pop_front();
        return handler(dialog);
    }
    return dialog.exec();
}

ScriptedDialogs::ScriptedDialogs() {
    // The assertion only fires in debug builds; a second instance would otherwise replace the
    // first one's script.
    Q_ASSERT(!script);
    script = std::make_unique<Script>();
}

ScriptedDialogs::~ScriptedDialogs() {
    // Every queue and record is discarded, so references returned by the accessors dangle
    // afterwards.
    script.reset();
}

void ScriptedDialogs::answer(const QString& button_text) {
    script->answers.emplace_back(button_text);
}

void ScriptedDialogs::answer(QMessageBox::ButtonRole role) {
    script->answers.emplace_back(role);
}

void ScriptedDialogs::answer_file(const std::optional<QString>& path) {
    script->files.push_back(path);
}

void ScriptedDialogs::answer_text(const std::optional<QString>& text) {
    script->texts.push_back(text);
}

void ScriptedDialogs::answer_dialog(std::function<int(QDialog&)> handler) {
    script->dialog_handlers.push_back(std::move(handler));
}

const std::vector<TextRequest>& ScriptedDialogs::text_requests() const {
    return script->text_requests;
}

const std::vector<QString>& ScriptedDialogs::dialog_titles() const {
    return script->dialog_titles;
}

const std::vector<Message>& ScriptedDialogs::messages() const {
    return script->messages;
}

const std::vector<FileRequest>& ScriptedDialogs::file_requests() const {
    return script->file_requests;
}

// Sums all four queues; a test expecting every answer to be used checks for zero.
int ScriptedDialogs::pending_answers() const {
    return static_cast<int>(script->answers.size() + script->files.size() + script->texts.size() +
                            script->dialog_handlers.size());
}

} // namespace qb::dialogs
