/*
 * Builds the confirmation dialog shown before a backup is deleted, plus two password helpers for
 * encrypted backups. The dialog shows a rich-text summary of the backup. Its delete button stays
 * disabled until the confirm field holds text that confirms accepts, and that is checked again on
 * click before the dialog accepts. The helpers wrap the shared dialogs module: one asks for a
 * masked password, the other shows a fixed explanation.
 */
#include "ui/backup_dialogs.h"

#include "ui/core/backup_texts.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {

DeleteBackupDialog::DeleteBackupDialog(const BackupInfo& info, const QString& size_text, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Delete Selected Backup"));
    setModal(true);
    setMinimumWidth(590);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Permanently delete this local backup?"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: 800;"));
    layout->addWidget(heading);

    // Everything here comes from the backup's own files: escaped before it goes into rich text.
    const QString details =
        QStringLiteral("<b>%1</b><br>%2 \u2022 %3 \u2022 %4<br>Size: %5<br>Path: %6")
            .arg(info.device_name.toHtmlEscaped(), _backup_date_text(info).toHtmlEscaped(),
                 _backup_security_text(info), _backup_kind_text(info), size_text.toHtmlEscaped(),
                 QDir::toNativeSeparators(info.path).toHtmlEscaped());
    auto* block = new QLabel(details, this);
    // Rich text is forced so that the b and br tags render regardless of Qt's automatic format
    // detection.
    block->setTextFormat(Qt::RichText);
    // Selectable text lets the user copy the path.
    block->setTextInteractionFlags(Qt::TextSelectableByMouse);
    block->setWordWrap(true);
    layout->addWidget(block);

    auto* warning =
        new QLabel(QStringLiteral("This permanently removes the local backup from this PC. It does not "
                                  "delete anything from the iPhone."),
                   this);
    warning->setObjectName(QStringLiteral("stateBad"));
    warning->setStyleSheet(QStringLiteral("font-weight: 700;"));
    warning->setWordWrap(true);
    layout->addWidget(warning);

    layout->addWidget(new QLabel(QStringLiteral("Type DELETE to confirm permanent deletion:"), this));
    confirm_edit = new QLineEdit(this);
    confirm_edit->setPlaceholderText(QStringLiteral("DELETE"));
    layout->addWidget(confirm_edit);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setObjectName(QStringLiteral("secondary"));
    delete_btn = new QPushButton(QStringLiteral("Delete Backup"), this);
    // Disabled from the start, so the dialog cannot be accepted before any text is typed.
    delete_btn->setEnabled(false);
    // Enter must not confirm a permanent deletion by accident.
    cancel_btn->setAutoDefault(false);
    // The delete button likewise gets no auto-default, so Enter in the field does not click it.
    delete_btn->setAutoDefault(false);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(delete_btn);
    layout->addLayout(buttons);

    connect(confirm_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { delete_btn->setEnabled(confirms(text)); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(delete_btn, &QPushButton::clicked, this, [this] {
        // The text is checked again when clicked rather than relying only on the button's enabled
        // state.
        if (confirms(confirm_edit->text())) {
            accept();
        }
    });
}

bool DeleteBackupDialog::confirms(const QString& text) {
    // trimmed removes white space at both ends, and the comparison is case-sensitive.
    return text.trimmed() == QLatin1String("DELETE");
}

std::optional<QString> ask_existing_backup_password(QWidget* parent) {
    const std::optional<QString> text = dialogs::get_text(
        parent, QStringLiteral("Existing local-backup password"),
        QStringLiteral(
            "This iPhone is already configured for encrypted local backups. Enter the existing "
            "backup password now.\n\nQuillbrook keeps it only in memory for this session and never "
            "saves or logs it. The password is verified when Quillbrook opens the encrypted backup "
            "manifest after the backup completes."),
        QLineEdit::Password);
    // Cancel and an empty entry both return nothing, so the caller cannot tell them apart.
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

void show_forgot_backup_password(QWidget* parent) {
    dialogs::Message message;
    // The information icon marks this as advice rather than an error. The informative text carries
    // the step-by-step reset path.
    message.icon = QMessageBox::Information;
    message.title = QStringLiteral("Forgot your local-backup password?");
    message.text =
        QStringLiteral("You can reset the local-backup password on the iPhone and then create a new "
                       "encrypted backup with a new password.");
    message.informative_text = QStringLiteral(
        "On the iPhone: Settings \u2192 General \u2192 Transfer or Reset iPhone \u2192 Reset \u2192 "
        "Reset All Settings.\n\n"
        "This does not erase your apps, photos, messages, contacts, or files and does not make "
        "you set up the iPhone as new. Some system settings are reset, including "
        "trusted-computer relationships, so you will need to reconnect the iPhone, unlock it, "
        "tap Trust, and enter the iPhone passcode again.\n\n"
        "Important: older encrypted backups remain locked and still require the old password.");
    dialogs::show_message(parent, message);
}

} // namespace qb
