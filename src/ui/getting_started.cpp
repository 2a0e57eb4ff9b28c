/*
 * A modal welcome dialog that explains the steps and lets the user start a new backup or go to
 * Export. Each button stores its choice in choice_ before it accepts. done is the common exit for
 * every way of closing, and it saves first_launch_guide_hidden when the check box is ticked. The
 * setting is therefore saved even when the dialog is dismissed without a choice.
 */
#include "ui/getting_started.h"

#include "ui/widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace qb {

// settings_ is kept as a reference, so the settings object must outlive the dialog.
GettingStartedDialog::GettingStartedDialog(QSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("Welcome to Quillbrook"));
    setModal(true);
    setMinimumWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("Welcome to Quillbrook"), this);
    // The application sheet sets a font size on every widget, so the heading's own goes in a sheet too.
    heading->setStyleSheet(QStringLiteral("font-size: 17pt; font-weight: 700;"));
    layout->addWidget(heading);

    auto* intro =
        widgets::label(QStringLiteral("Quillbrook needs a local iPhone backup to export your messages. "
                                      "You can create a new backup now or use an existing local backup."),
                       QString(), this, true);
    intro->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(intro);

    auto* steps = new QLabel(this);
    steps->setTextFormat(Qt::RichText);
    steps->setText(QStringLiteral("<b>How it works</b><br><br>"
                                  "1. Complete Pre-Check items so your PC is ready.<br>"
                                  "2. Connect and unlock your iPhone.<br>"
                                  "3. Create a local backup.<br>"
                                  "4. Load your messages.<br>"
                                  "5. Preview or export your conversations."));
    layout->addWidget(steps);

    layout->addWidget(widgets::label(QStringLiteral("Your messages and attachments stay on your computer."),
                                     QStringLiteral("muted"), this, true));

    dont_show_again = new QCheckBox(QStringLiteral("Don't show this again"), this);
    layout->addWidget(dont_show_again);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    new_backup_btn = widgets::button(QStringLiteral("Start with New Backup"), this, false);
    export_btn = widgets::button(QStringLiteral("Go to Export"), this);
    // As the default button, Start with New Backup is what Enter triggers.
    new_backup_btn->setDefault(true);
    buttons->addWidget(new_backup_btn);
    buttons->addWidget(export_btn);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(new_backup_btn, &QPushButton::clicked, this, [this] {
        choice_ = Choice::NewBackup;
        accept();
    });
    connect(export_btn, &QPushButton::clicked, this, [this] {
        choice_ = Choice::Export;
        accept();
    });
}

void GettingStartedDialog::done(int result) {
    // Every way of closing ends here: the buttons, the window's close button and Escape.
    remember_choice();
    // The choice is remembered before QDialog::done, while the check box still holds the user's
    // state.
    QDialog::done(result);
}

void GettingStartedDialog::remember_choice() {
    // Only ever writes true; leaving the box clear does not remove a value that was stored
    // earlier.
    if (dont_show_again->isChecked()) {
        settings_.setValue(QStringLiteral("first_launch_guide_hidden"), true);
    }
}

} // namespace qb
