/*
 * Builds the Pre-Check card. It holds a bold introduction, a hidden connect callout, a titled grid
 * of four requirement rows, a summary line with Re-check, a hidden continue button and a privacy
 * note. The constructor creates the card's outer parts and calls build_requirements for the grid.
 * Both store their widgets in public members, so other code can set the texts and show or hide the
 * buttons. Status labels start with placeholder texts and several buttons start hidden, so the
 * page reads sensibly before any check has run.
 */
#include "ui/precheck_page.h"

#include "ui/widgets.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
namespace {

// Passes an empty object name to the helper, then copies the label's font, sets it bold and
// applies it back.
QLabel* bold_label(const QString& text, QWidget* parent) {
    QLabel* label = widgets::label(text, QString(), parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

PrecheckPage::PrecheckPage(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    QLabel* intro = bold_label(
        QStringLiteral("Quillbrook checks your PC, Apple connection service, and iPhone connection before "
                       "creating a new backup. When all items are ready, move on to Tab 2."),
        this);
    // The font is read after bold_label has run, so raising the point size to 11 keeps the bold
    // weight.
    QFont intro_font = intro->font();
    intro_font.setPointSize(11);
    intro->setFont(intro_font);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    connect_callout = widgets::label(QStringLiteral("Connect your iPhone by USB and unlock it."),
                                     QStringLiteral("connectCallout"), this, true);
    // Starts hidden; nothing on this page shows it.
    connect_callout->hide();
    layout->addWidget(connect_callout);

    layout->addWidget(widgets::label(QStringLiteral("Prerequisite & Connectivity Check"),
                                     QStringLiteral("sectionTitle"), this));

    layout->addWidget(build_requirements());

    auto* summary_row = new QHBoxLayout;
    summary = widgets::label(QStringLiteral("Checking this PC..."), QStringLiteral("muted"), this, true);
    recheck_btn = widgets::button(QStringLiteral("Re-check"), this);
    // The stretch factor of 1 gives the summary all the spare width. The button keeps its own size
    // and sits at the top when the summary wraps onto several lines.
    summary_row->addWidget(summary, 1);
    summary_row->addWidget(recheck_btn, 0, Qt::AlignTop);
    layout->addLayout(summary_row);

    continue_btn = widgets::button(QStringLiteral("Ready \u2014 Continue to Backup"), this, false);
    // Starts hidden and left-aligned with a minimum width of 220 pixels.
    continue_btn->setMinimumWidth(220);
    continue_btn->hide();
    layout->addWidget(continue_btn, 0, Qt::AlignLeft);

    layout->addWidget(widgets::label(
        QStringLiteral("Your iPhone backup, messages, attachments, and backup password stay on this PC."),
        QStringLiteral("muted"), this, true));
    // The final stretch keeps the content packed at the top when the card is taller than its
    // contents.
    layout->addStretch(1);
}

QFrame* PrecheckPage::build_requirements() {
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("sectionFrame"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    // Only column 2, the Details column, takes spare width; columns 0, 1 and 3 keep their natural
    // widths.
    grid->setColumnStretch(2, 1);
    grid->addWidget(bold_label(QStringLiteral("Requirement"), frame), 0, 0);
    grid->addWidget(bold_label(QStringLiteral("Status"), frame), 0, 1);
    // The Details header spans columns 2 and 3, so it also sits above the fix buttons.
    grid->addWidget(bold_label(QStringLiteral("Details"), frame), 0, 2, 1, 2);
    auto* divider = new QFrame(frame);
    divider->setObjectName(QStringLiteral("precheckDivider"));
    divider->setFixedHeight(1);
    // Row 1 is a one-pixel divider spanning all four columns, so the requirement rows begin at row
    // 2.
    grid->addWidget(divider, 1, 0, 1, 4);

    // status_cell and details_cell build identical muted, word-wrapping labels parented to the
    // frame.
    const auto status_cell = [frame](const QString& text) {
        return widgets::label(text, QStringLiteral("muted"), frame, true);
    };
    const auto details_cell = [frame](const QString& text) {
        return widgets::label(text, QStringLiteral("muted"), frame, true);
    };

    tools_status = status_cell(QStringLiteral("Checking..."));
    tools_btn = widgets::button(QStringLiteral("Install to Fix"), frame);
    // Rows 2 and 3 leave the Details column empty: only the name, the status and the fix button
    // are placed.
    grid->addWidget(widgets::label(QStringLiteral("iPhone Backup Support"), QString(), frame), 2, 0);
    grid->addWidget(tools_status, 2, 1);
    grid->addWidget(tools_btn, 2, 3);

    service_status = status_cell(QStringLiteral("Checking..."));
    service_btn = widgets::button(QStringLiteral("Install to Fix"), frame);
    grid->addWidget(widgets::label(QStringLiteral("Apple Connection Service"), QString(), frame), 3, 0);
    grid->addWidget(service_status, 3, 1);
    grid->addWidget(service_btn, 3, 3);

    phone_status = status_cell(QStringLiteral("Waiting for PC setup..."));
    trust_btn = widgets::button(QStringLiteral("Trust iPhone"), frame);
    fix_trust_btn = widgets::button(QStringLiteral("Fix Trust"), frame);
    fix_trust_btn->setToolTip(QStringLiteral("iPhone not showing Trust button? Reset trusted connection."));
    // Both trust buttons start hidden. They share the single cell at row 4, column 3 through a
    // horizontal layout.
    trust_btn->hide();
    fix_trust_btn->hide();
    auto* trust_actions = new QHBoxLayout;
    trust_actions->setSpacing(6);
    trust_actions->addWidget(trust_btn);
    trust_actions->addWidget(fix_trust_btn);
    grid->addWidget(widgets::label(QStringLiteral("iPhone / Trust"), QString(), frame), 4, 0);
    grid->addWidget(phone_status, 4, 1);
    grid->addWidget(details_cell(QStringLiteral("Trust allows this PC to communicate with your iPhone. If "
                                                "prompted, unlock your iPhone, tap Trust, and enter your "
                                                "iPhone passcode.")),
                    4, 2);
    grid->addLayout(trust_actions, 4, 3);

    usb_status = status_cell(QStringLiteral("Waiting for iPhone..."));
    speed_help_btn = widgets::button(QStringLiteral("Learn how to make this faster"), frame);
    speed_help_btn->setToolTip(QStringLiteral("See simple USB tips that may improve iPhone backup speed."));
    // Starts hidden, like the trust buttons.
    speed_help_btn->hide();
    grid->addWidget(widgets::label(QStringLiteral("USB Speed"), QString(), frame), 5, 0);
    grid->addWidget(usb_status, 5, 1);
    grid->addWidget(details_cell(QStringLiteral("Connect your iPhone by USB and unlock it.")), 5, 2);
    grid->addWidget(speed_help_btn, 5, 3);
    // Every widget created here is parented to the frame, and the frame is parented to the page.
    return frame;
}

} // namespace qb
