/*
 * Builds the Export page as one frame that stacks, from top to bottom, a hidden success banner,
 * the "Selected Backup" heading, the load card, the rules status box, the backup chooser and a
 * two-column body. The widgets are kept in members for other code to fill, show and connect; the
 * only signal handled here switches the password's echo mode. The body's options frame keeps its
 * layout in options_layout_. add_options_section inserts later sections into that layout above a
 * trailing stretch, so it works only after the constructor has run build_body. Many parts start
 * hidden or disabled.
 */
#include "ui/export_page.h"

#include "ui/widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
namespace {

using widgets::button;
using widgets::label;

// A 0..0 range makes an indeterminate busy bar, so its percentage text is turned off.
QProgressBar* busy_bar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    return bar;
}

// Font size and weight go on the widget's own style sheet: the application style sheet sets the font
// of every widget, which would override a font given through setFont.
void emphasise(QLabel* widget, double point_size, int weight) {
    // Unlike the options panel's helper of the same name, this one always writes the size:
    // emphasise(title, 15, 700) gives "font-size: 15pt; font-weight: 700;".
    widget->setStyleSheet(QStringLiteral("font-size: %1pt; font-weight: %2;").arg(point_size).arg(weight));
}

} // namespace

ExportPage::ExportPage(QWidget* parent) : QFrame(parent) {
    // The object name "card" lets style sheet rules select the page frame.
    setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    success_banner = new QFrame(this);
    success_banner->setObjectName(QStringLiteral("continueExportBar"));
    auto* banner_layout = new QHBoxLayout(success_banner);
    banner_layout->setContentsMargins(14, 10, 14, 10);
    QLabel* banner_text =
        label(QStringLiteral("Backup Complete \u2713 \u2014 Your new iPhone backup is ready to export."),
              QStringLiteral("stateGood"), success_banner, true);
    emphasise(banner_text, 11, 800);
    banner_layout->addWidget(banner_text);
    // The banner starts hidden at the top of the page.
    success_banner->hide();
    layout->addWidget(success_banner);

    layout->addWidget(label(QStringLiteral("Selected Backup"), QStringLiteral("sectionTitle"), this));
    layout->addWidget(build_load_card());
    layout->addWidget(build_rules_box());
    layout->addWidget(build_chooser());
    // Stretch 1 gives any extra height to the body's conversation list and options rather than to
    // the parts above.
    layout->addWidget(build_body(), 1);
}

QWidget* ExportPage::build_load_card() {
    load_card = new QFrame(this);
    load_card->setObjectName(QStringLiteral("exportLoadCard"));
    auto* layout = new QVBoxLayout(load_card);
    layout->setSpacing(8);

    backup_context_label = label(QStringLiteral("No backup selected yet. Find an existing backup below, or "
                                                "create a new backup on Tab 2."),
                                 QString(), load_card, true);
    ready_to_load_label =
        label(QStringLiteral("Select a backup to continue."), QStringLiteral("muted"), load_card, true);
    layout->addWidget(backup_context_label);
    layout->addWidget(ready_to_load_label);

    // The three no-backup buttons share one row widget, so the row shows and hides as a whole.
    no_backup_actions = new QWidget(load_card);
    auto* actions = new QHBoxLayout(no_backup_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    no_backup_find_btn = button(QStringLiteral("Find Existing Backups"), no_backup_actions);
    no_backup_browse_btn = button(QStringLiteral("Browse for Backup..."), no_backup_actions);
    go_precheck_btn = button(QStringLiteral("Go to Pre-Check for New Backup"), no_backup_actions, false);
    actions->addWidget(no_backup_find_btn);
    actions->addWidget(no_backup_browse_btn);
    actions->addWidget(go_precheck_btn);
    actions->addStretch(1);
    layout->addWidget(no_backup_actions);
    no_backup_note =
        label(QStringLiteral("Don\u2019t have an existing backup? Return to Tab 1 \u2013 Pre-Check to "
                             "prepare your PC and create a new Full Backup."),
              QStringLiteral("muted"), load_card, true);
    layout->addWidget(no_backup_note);

    // The password row goes between the no-backup note and the disk usage label, and it needs
    // load_card to exist already.
    build_password_row(layout);

    selected_backup_size_label =
        label(QStringLiteral("Selected backup disk usage: select a backup to calculate"),
              QStringLiteral("muted"), load_card, true);
    selected_backup_size_label->setToolTip(
        QStringLiteral("Reduce Backup Size is optional and affects only the selected completed backup. It "
                       "preserves Messages, attachments, Contacts, and required backup data while removing "
                       "unrelated content."));
    layout->addWidget(selected_backup_size_label);

    // The load activity line sits after the disk usage label and before the action buttons.
    build_load_activity(layout);

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(10);
    load_btn = button(QStringLiteral("Build Conversation List"), load_card, false);
    // Build Conversation List starts disabled, while Reduce and Delete start enabled.
    load_btn->setEnabled(false);
    reduce_btn = button(QStringLiteral("Reduce Backup Size"), load_card);
    delete_btn = button(QStringLiteral("Delete Selected Backup"), load_card);
    // The leading stretch pushes the three buttons to the right edge.
    action_row->addStretch(1);
    action_row->addWidget(load_btn);
    action_row->addWidget(reduce_btn);
    action_row->addWidget(delete_btn);
    layout->addLayout(action_row);
    return load_card;
}

void ExportPage::build_password_row(QVBoxLayout* layout) {
    auto* password_row = new QHBoxLayout;
    QLabel* password_label = label(QStringLiteral("Encrypted backup password:"), QString(), load_card);
    // The weight goes through the style sheet for the same reason as emphasise.
    password_label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    password = new QLineEdit(load_card);
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(QStringLiteral("Required for encrypted backups"));
    password->setMinimumWidth(300);
    // The password field starts disabled.
    password->setEnabled(false);
    show_password = new QCheckBox(QStringLiteral("Show"), load_card);
    // The connection uses password as its context, so it ends if the field is destroyed. Checking
    // Show displays the text, and unchecking masks it again.
    connect(show_password, &QCheckBox::toggled, password,
            [this](bool plain) { password->setEchoMode(plain ? QLineEdit::Normal : QLineEdit::Password); });
    password_row->addWidget(password_label);
    password_row->addWidget(password);
    password_row->addWidget(show_password);
    password_row->addStretch(1);
    layout->addLayout(password_row);
}

void ExportPage::build_load_activity(QVBoxLayout* layout) {
    // The load activity takes a line of its own above the buttons: its status texts grow long
    // ("Checking attachment availability... 12,345 / 67,890 references") and would otherwise push the
    // buttons out of a window of ordinary width.
    load_activity = new QWidget(load_card);
    auto* activity = new QHBoxLayout(load_activity);
    activity->setContentsMargins(0, 0, 0, 0);
    activity->setSpacing(10);
    load_activity_text = label(QStringLiteral("Building conversation list..."),
                               QStringLiteral("activityText"), load_activity, true);
    load_progress = busy_bar(load_activity);
    // The fixed 120 by 14 size keeps the bar from resizing as the status text grows.
    load_progress->setFixedSize(120, 14);
    load_cancel_btn = button(QStringLiteral("Cancel"), load_activity);
    activity->addWidget(load_activity_text, 1);
    activity->addWidget(load_progress);
    activity->addWidget(load_cancel_btn);
    load_activity->hide();
    layout->addWidget(load_activity);
}

QWidget* ExportPage::build_rules_box() {
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("sectionFrame"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 8);
    // The status label starts empty and takes stretch 1, leaving the bar at the right.
    rules_status_label = label(QString(), QStringLiteral("muted"), box, true);
    rules_progress = busy_bar(box);
    rules_progress->setFixedSize(90, 10);
    // The rules bar starts hidden.
    rules_progress->hide();
    layout->addWidget(rules_status_label, 1);
    layout->addWidget(rules_progress, 0, Qt::AlignRight | Qt::AlignVCenter);
    return box;
}

QWidget* ExportPage::build_chooser() {
    auto* chooser = new QWidget(this);
    auto* layout = new QVBoxLayout(chooser);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    existing_toggle_btn = button(QStringLiteral("Choose Another Backup \u25b8"), chooser);
    // The toggle is checkable, and the panel it sits above starts hidden.
    existing_toggle_btn->setCheckable(true);
    layout->addWidget(existing_toggle_btn, 0, Qt::AlignLeft);

    existing_backup_panel = new QWidget(chooser);
    auto* panel = new QVBoxLayout(existing_backup_panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);
    panel->addWidget(
        label(QStringLiteral("Select another Quillbrook, Apple Devices, or iTunes local backup."),
              QStringLiteral("muted"), existing_backup_panel, true));
    auto* row = new QHBoxLayout;
    find_backups_btn = button(QStringLiteral("Find Existing Backups"), existing_backup_panel);
    browse_btn = button(QStringLiteral("Browse for Backup..."), existing_backup_panel);
    open_folder_btn = button(QStringLiteral("Open Selected Backup Folder"), existing_backup_panel);
    scan_activity = new QWidget(existing_backup_panel);
    auto* activity = new QHBoxLayout(scan_activity);
    activity->setContentsMargins(0, 0, 0, 0);
    scan_activity_text = label(QStringLiteral("Scanning..."), QStringLiteral("activityText"), scan_activity);
    // The scan bar has no member of its own. It shows and hides with scan_activity, its parent.
    QProgressBar* scan_bar = busy_bar(scan_activity);
    scan_bar->setFixedSize(100, 14);
    activity->addWidget(scan_activity_text);
    activity->addWidget(scan_bar);
    scan_activity->hide();
    row->addWidget(find_backups_btn);
    row->addWidget(browse_btn);
    row->addWidget(open_folder_btn);
    row->addWidget(scan_activity);
    row->addStretch(1);
    panel->addLayout(row);
    export_backup_count_label = label(QStringLiteral("Checking for local backups..."),
                                      QStringLiteral("muted"), existing_backup_panel);
    panel->addWidget(export_backup_count_label);
    backup_list = new QListWidget(existing_backup_panel);
    // The list is held between 125 and 185 pixels tall, so longer lists scroll.
    backup_list->setMinimumHeight(125);
    backup_list->setMaximumHeight(185);
    panel->addWidget(backup_list);
    backup_detail =
        label(QStringLiteral("Select a backup."), QStringLiteral("muted"), existing_backup_panel, true);
    panel->addWidget(backup_detail);
    existing_backup_panel->hide();
    layout->addWidget(existing_backup_panel);
    return chooser;
}

QWidget* ExportPage::build_body() {
    auto* body = new QWidget(this);
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(0, 6, 0, 0);
    columns->setSpacing(14);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    auto* heading = new QHBoxLayout;
    QLabel* title = label(QStringLiteral("Find a conversation"), QString(), body);
    emphasise(title, 15, 700);
    // The count label starts at 0 and is right-aligned beside the title.
    conversation_count_label = label(QStringLiteral("Conversations: 0"), QStringLiteral("muted"), body);
    conversation_count_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    compat_label = label(QString(), QStringLiteral("muted"), body, true);
    compat_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(conversation_count_label);
    left->addLayout(heading);
    left->addWidget(compat_label);
    search = new QLineEdit(body);
    search->setPlaceholderText(QStringLiteral("Search by phone number, email, or conversation name..."));
    search->setClearButtonEnabled(true);
    left->addWidget(search);
    conversation_list = new QListWidget(body);
    conversation_list->setMinimumSize(340, 360);
    // Long participant lists wrap inside the item instead of widening the list.
    conversation_list->setWordWrap(true);
    // Adjust lays the items out again whenever the list is resized, so wrapped text fits the new
    // width.
    conversation_list->setResizeMode(QListView::Adjust);
    conversation_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left->addWidget(conversation_list, 1);
    // Stretch 3 here against 2 on the right splits the extra width 3:2 between list and options.
    columns->addLayout(left, 3);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(label(QStringLiteral("Export options"), QStringLiteral("sectionTitle"), body));
    options_frame = new QFrame(body);
    options_frame->setObjectName(QStringLiteral("exportOptionsFrame"));
    // The options frame grows no wider than 700 pixels.
    options_frame->setMaximumWidth(700);
    auto* options = new QVBoxLayout(options_frame);
    options->setContentsMargins(14, 12, 14, 12);
    options->setSpacing(8);
    // At least 300 wide, and never narrower than its rows need in the current look's fonts: a strut
    // keeps the floor in the layout, where an explicit minimum width would override what the rows need.
    options->addStrut(300 - 2 * 14);
    selected_conversation_label =
        label(QStringLiteral("Select conversation from left window"), QString(), options_frame, true);
    emphasise(selected_conversation_label, 12, 800);
    backup_summary_label = label(QStringLiteral("Backup summary appears after you select a conversation."),
                                 QStringLiteral("muted"), options_frame, true);
    review_candidates_btn = button(QStringLiteral("Review Attachment Candidates"), options_frame);
    review_candidates_btn->hide();
    // summary_row is a member. The selected conversation label takes stretch 1 in it, so widgets
    // added later stay at its right.
    summary_row = new QHBoxLayout;
    summary_row->setSpacing(10);
    summary_row->addWidget(selected_conversation_label, 1);
    options->addLayout(summary_row);
    options->addWidget(backup_summary_label);
    options->addWidget(review_candidates_btn, 0, Qt::AlignLeft);
    // One text serves as both the button's tooltip and the help label.
    const QString verify_help =
        QStringLiteral("Checks SHA-256 hashes to confirm exported files have not been "
                       "changed since the package was created.");
    // The button and its help label are children of options_frame but are not put in its layout
    // here.
    verify_package_btn = button(QStringLiteral("Verify Export Integrity"), options_frame);
    verify_package_btn->setToolTip(verify_help);
    verify_package_help = label(verify_help, QStringLiteral("muted"), options_frame, true);
    // This stretch must stay the last item, since add_options_section inserts before it.
    options->addStretch(1);
    // Kept so add_options_section can reach the layout after build_body returns.
    options_layout_ = options;
    right->addWidget(options_frame, 1);
    columns->addLayout(right, 2);
    return body;
}

void ExportPage::add_options_section(QWidget* section) {
    // count() - 1 is the index of the trailing stretch, so each section lands just above it and
    // after earlier sections. With the summary row, summary label, review button and stretch, the
    // count is 4, so the first section goes in at index 3 and the next at 4.
    options_layout_->insertWidget(options_layout_->count() - 1, section);
}

} // namespace qb
