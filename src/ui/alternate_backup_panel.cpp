/*
 * Builds a panel of widgets stacked in a vertical layout: an explanatory note, a row of four app
 * and guide buttons, a find / browse / continue row, and a status label. The panel connects no
 * signals itself. Its widget pointers are public so that the owning page's code can connect and
 * enable them. The two app launchers and the continue button are created disabled.
 */
#include "ui/alternate_backup_panel.h"

#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
using widgets::button;

AlternateBackupPanel::AlternateBackupPanel(QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    // The top margin of 6 and the zero side margins keep the panel aligned with the page content
    // above it.
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(8);

    auto* note =
        new QLabel(QStringLiteral("Use Apple Devices or iTunes if direct backup creation does not work. "
                                  "Create the local backup there, then return to Quillbrook and find "
                                  "it below."),
                   this);
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    layout->addWidget(note);

    // The app launchers come with the Backup page; until they are wired, they are shown but inert.
    auto* apps = new QHBoxLayout;
    open_apple_devices_btn = button(QStringLiteral("Open Apple Devices"), this);
    open_itunes_btn = button(QStringLiteral("Open iTunes"), this);
    apple_devices_guide_btn = button(QStringLiteral("Apple Devices Guide"), this);
    itunes_guide_btn = button(QStringLiteral("iTunes Guide"), this);
    open_apple_devices_btn->setEnabled(false);
    open_itunes_btn->setEnabled(false);
    // The order of this list is the left-to-right order of the buttons.
    for (QPushButton* launcher :
         {open_apple_devices_btn, open_itunes_btn, apple_devices_guide_btn, itunes_guide_btn}) {
        apps->addWidget(launcher);
    }
    // The stretch keeps the buttons packed to the left as the panel widens.
    apps->addStretch(1);
    layout->addLayout(apps);

    auto* find_row = new QHBoxLayout;
    find_btn = button(QStringLiteral("Find / Refresh Backups"), this);
    browse_btn = button(QStringLiteral("Browse for Backup..."), this);
    alt_continue_export_btn = button(QStringLiteral("Continue to Export"), this, false);
    // Starts disabled, so export cannot be reached from this row until other code enables it.
    alt_continue_export_btn->setEnabled(false);
    find_row->addWidget(find_btn);
    find_row->addWidget(browse_btn);
    find_row->addWidget(alt_continue_export_btn);
    find_row->addStretch(1);
    layout->addLayout(find_row);

    // Names the phone of a backup found later, in the phone's own words: shown as written.
    alt_backup_status_label = widgets::plain_label(QStringLiteral("No new Apple backup detected yet."),
                                                   QStringLiteral("muted"), this);
    layout->addWidget(alt_backup_status_label);
}

} // namespace qb
