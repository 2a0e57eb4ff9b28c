/*
 * Builds the export options panel of the Export page as a tree of widgets, each kept in a public
 * member so the page and the export code can read, show, hide and connect them. The panel itself
 * connects no signals. The constructor calls the builders in an order that sets the vertical
 * layout: the export activity group, the options surface, then the hidden result row. The impact
 * card is made first but is left out of the panel's layout. Inside the surface,
 * build_advanced_panel fills the advanced filters frame through six section builders that each
 * append to one vertical layout, and several lists store a value as item data beside the shown
 * text.
 */
#include "ui/export_options_panel.h"

#include "exporter/export_job.h"
#include "platform/platform.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace qb {
namespace {

using widgets::button;
using widgets::label;

// Font size and weight go on the widget's own style sheet: the application style sheet sets the font
// of every widget, which would override a font given through setFont.
void emphasise(QLabel* widget, double point_size, int weight) {
    // A point_size of zero or less sets only the weight, so the widget keeps the size the
    // application style sheet gives it. emphasise(intro, 0, 800) yields "font-weight: 800;", while
    // emphasise(title, 10.5, 800) yields "font-size: 10.5pt; font-weight: 800;". Each call
    // replaces any style sheet the widget had before.
    if (point_size > 0) {
        widget->setStyleSheet(
            QStringLiteral("font-size: %1pt; font-weight: %2;").arg(point_size).arg(weight));
    } else {
        widget->setStyleSheet(QStringLiteral("font-weight: %1;").arg(weight));
    }
}

// Each entry's text is what the list shows, and its value becomes the item's user data, so code
// reads the chosen value through currentData(). Entries keep their given order, and the first one
// added becomes the current item.
QComboBox* choice_list(QWidget* parent, const QList<std::pair<QString, QVariant>>& entries) {
    auto* list = new QComboBox(parent);
    for (const auto& [text, value] : entries) {
        list->addItem(text, value);
    }
    return list;
}

// Uses a calendar popup and a month/day/year display with no leading zeros on month or day.
QDateEdit* date_edit(const QDate& date, QWidget* parent) {
    auto* edit = new QDateEdit(date, parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("M/d/yyyy"));
    return edit;
}

// Shows 12-hour time with an AM/PM marker and is capped at 105 pixels wide. It starts disabled, so
// a time range cannot be edited until something enables the edit.
QTimeEdit* time_edit(const QTime& time, QWidget* parent) {
    auto* edit = new QTimeEdit(time, parent);
    edit->setDisplayFormat(QStringLiteral("h:mm AP"));
    edit->setMaximumWidth(105);
    edit->setEnabled(false);
    return edit;
}

// "From:" or "To:" beside its date edit, as one row that can be shown and hidden together.
QWidget* labelled_row(const QString& text, QWidget* field, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    // Indents the caption and field 22 pixels, the same inset the time range row uses.
    layout->setContentsMargins(22, 0, 0, 0);
    QLabel* caption = label(text, QString(), row);
    // Lines up the "From:" and "To:" fields as long as neither caption needs more than 44 pixels.
    caption->setMinimumWidth(44);
    layout->addWidget(caption);
    layout->addWidget(field);
    // The trailing stretch keeps the date edit at its natural width instead of spreading it across
    // the row.
    layout->addStretch(1);
    // Makes the row the field's parent, so hiding or disabling the row hides or disables the field
    // with it. The loop over date_from_row and date_to_row relies on this.
    field->setParent(row);
    return row;
}

// A picker's section: its heading, then the given rows.
QWidget* section(const QString& heading, QWidget* parent, QVBoxLayout*& body) {
    auto* widget = new QWidget(parent);
    // body is an out-parameter that hands the caller the section's own layout for its rows.
    // Callers that reuse one pointer for several sections must add each section's rows before the
    // next section() call overwrites it.
    body = new QVBoxLayout(widget);
    body->setContentsMargins(0, 4, 0, 0);
    body->setSpacing(6);
    QLabel* title = label(heading, QString(), widget);
    emphasise(title, 10.5, 800);
    body->addWidget(title);
    // Every section starts hidden. Photos, Messages and Files call show() at once, while the five
    // filter sections stay hidden here.
    widget->hide();
    return widget;
}

} // namespace

// List order is the order of the format combo box. build_surface selects EXPORT_FORMAT_ALL, the
// last entry, as the default.
const QStringList ExportOptionsPanel::FORMATS{EXPORT_FORMAT_PDF, EXPORT_FORMAT_HTML, EXPORT_FORMAT_PDF_HTML,
                                              EXPORT_FORMAT_CSV, EXPORT_FORMAT_ALL};

QString ExportOptionsPanel::default_destination() {
    return QDir::toNativeSeparators(
        QDir(platform::home_dir()).filePath(QStringLiteral("Documents/Quillbrook Exports")));
}

// The builders run in the order their widgets appear from top to bottom. build_impact_card runs
// first but adds nothing to this layout.
ExportOptionsPanel::ExportOptionsPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    build_impact_card();
    layout->addWidget(build_activity());
    layout->addWidget(build_surface());

    // The result row is the last item, under "Export Conversation". It starts hidden and has zero
    // margins, like the panel layout around it.
    result_row = new QWidget(this);
    auto* result = new QHBoxLayout(result_row);
    result->setContentsMargins(0, 0, 0, 0);
    open_folder_btn = button(QStringLiteral("Open Folder"), result_row);
    result->addWidget(open_folder_btn);
    result->addStretch(1);
    result_row->hide();
    layout->addWidget(result_row);
}

void ExportOptionsPanel::build_impact_card() {
    // Parented to the panel's parent: the page places it beside the conversation's summary.
    impact_card = new QFrame(parentWidget() != nullptr ? parentWidget() : this);
    // When the panel has no parent widget yet, the card falls back to the panel itself, so it
    // always has an owner. It is never added to the panel's layout.
    impact_card->setObjectName(QStringLiteral("exportImpactCard"));
    // The card's width stays between 190 and 245 pixels whatever its text.
    impact_card->setMinimumWidth(190);
    impact_card->setMaximumWidth(245);
    auto* layout = new QVBoxLayout(impact_card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(2);
    impact_title = label(QStringLiteral("THIS EXPORT"), QStringLiteral("exportImpactTitle"), impact_card);
    impact_value = label(QString(), QStringLiteral("exportImpactValue"), impact_card);
    impact_remain = label(QStringLiteral("Full export"), QStringLiteral("exportImpactRemain"), impact_card);
    // All three lines are centred and stacked as title, value, remain. impact_value starts empty.
    for (QLabel* line : {impact_title, impact_value, impact_remain}) {
        line->setAlignment(Qt::AlignCenter);
        layout->addWidget(line);
    }
    impact_card->hide();
}

QWidget* ExportOptionsPanel::build_activity() {
    export_activity = new QWidget(this);
    auto* layout = new QVBoxLayout(export_activity);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* row = new QHBoxLayout;
    export_activity_text = label(QStringLiteral("Exporting conversation..."), QStringLiteral("activityText"),
                                 export_activity, true);
    export_cancel_btn = button(QStringLiteral("Cancel"), export_activity);
    // The text takes stretch 1, so Cancel stays at the right edge and long status texts widen only
    // the label.
    row->addWidget(export_activity_text, 1);
    row->addWidget(export_cancel_btn);
    layout->addLayout(row);
    export_progress = new QProgressBar(export_activity);
    // A 0..0 range turns the bar into a busy indicator with no percentage, which is why its text
    // is switched off.
    export_progress->setRange(0, 0);
    export_progress->setTextVisible(false);
    export_progress->setFixedHeight(12);
    layout->addWidget(export_progress);
    // The text, Cancel and the bar start hidden as one widget and are shown or hidden together.
    export_activity->hide();
    return export_activity;
}

QWidget* ExportOptionsPanel::build_surface() {
    options_surface = new QFrame(this);
    options_surface->setObjectName(QStringLiteral("exportOptionsSurface"));
    auto* layout = new QVBoxLayout(options_surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    include_attachments = new QCheckBox(QStringLiteral("Include attachments"), options_surface);
    // Attachments are included by default.
    include_attachments->setChecked(true);
    layout->addWidget(include_attachments);

    date_filter = new QCheckBox(QStringLiteral("Filter by date range"), options_surface);
    layout->addWidget(date_filter);
    // From starts at a fixed early date and To at the current date when the panel is built. To
    // does not move forward if the panel stays open past midnight.
    date_from = date_edit(QDate(2007, 1, 1), options_surface);
    date_to = date_edit(QDate::currentDate(), options_surface);
    date_from_row = labelled_row(QStringLiteral("From:"), date_from, options_surface);
    date_to_row = labelled_row(QStringLiteral("To:"), date_to, options_surface);
    // Both rows start disabled and hidden, matching the unchecked date_filter, and From is added
    // above To.
    for (QWidget* row : {date_from_row, date_to_row}) {
        row->setEnabled(false);
        row->hide();
        layout->addWidget(row);
    }

    attachment_package = new QCheckBox(QStringLiteral("Create attachment package"), options_surface);
    attachment_package->setToolTip(
        QStringLiteral("Extract original attachment files into an Attachments folder "
                       "and create Attachment_Index.csv with SHA-256 hashes."));
    // The package is checked by default.
    attachment_package->setChecked(true);
    layout->addWidget(attachment_package);

    // "Verify Export Integrity" and its help text belong here, under the package they check; the package
    // verification adds them.
    verify_area = new QVBoxLayout;
    verify_area->setContentsMargins(0, 0, 0, 0);
    verify_area->setSpacing(8);
    layout->addLayout(verify_area);

    // The button is checkable, so each click flips its checked state. Nothing in this file ties
    // that state to the advanced panel's visibility.
    advanced_toggle = button(QStringLiteral("Advanced Filters  \u25bc"), options_surface);
    advanced_toggle->setCheckable(true);
    layout->addWidget(advanced_toggle, 0, Qt::AlignLeft);
    // Built after the toggle is added, so the advanced panel sits directly below it.
    layout->addWidget(build_advanced_panel(options_surface));

    layout->addWidget(label(QStringLiteral("Export format:"), QStringLiteral("muted"), options_surface));
    format = new QComboBox(options_surface);
    format->addItems(FORMATS);
    // setCurrentText selects the matching entry. EXPORT_FORMAT_ALL is one of FORMATS, so the
    // default always resolves.
    format->setCurrentText(EXPORT_FORMAT_ALL);
    layout->addWidget(format);

    auto* actions = new QHBoxLayout;
    apply_btn = button(QStringLiteral("Apply Options"), options_surface, false);
    // Apply and Export start disabled, while Clear starts enabled.
    apply_btn->setEnabled(false);
    clear_btn = button(QStringLiteral("Clear Options"), options_surface);
    clear_btn->setToolTip(QStringLiteral("Reset filters and export options to their defaults. The selected "
                                         "backup and the export location stay as they are."));
    actions->addWidget(apply_btn);
    actions->addWidget(clear_btn);
    actions->addStretch(1);
    layout->addLayout(actions);

    layout->addWidget(label(QStringLiteral("Export to:"), QStringLiteral("muted"), options_surface));
    // Starts with default_destination(). The placeholder shows only once the text is cleared.
    destination = new QLineEdit(default_destination(), options_surface);
    destination->setPlaceholderText(QStringLiteral("Export destination"));
    layout->addWidget(destination);

    export_btn = button(QStringLiteral("Export Conversation"), options_surface, false);
    // At a 42-pixel minimum height, it stands taller than the other buttons.
    export_btn->setMinimumHeight(42);
    export_btn->setEnabled(false);
    layout->addWidget(export_btn);
    return options_surface;
}

QFrame* ExportOptionsPanel::build_advanced_panel(QWidget* parent) {
    advanced_panel = new QFrame(parent);
    // Shares the options surface's object name, so any style sheet rule that selects that name
    // applies to both frames.
    advanced_panel->setObjectName(QStringLiteral("exportOptionsSurface"));
    auto* layout = new QVBoxLayout(advanced_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Call order sets the order from top to bottom: pickers, Date / Time, direction and
    // participants, keywords, attachments and photos, then messages and files.
    build_filter_pickers(layout);
    build_date_section(layout);
    build_sender_sections(layout);
    build_keyword_section(layout);
    build_attachment_and_photo_sections(layout);
    build_message_and_file_sections(layout);
    // Starts hidden, with every filter section inside it also hidden.
    advanced_panel->hide();
    return advanced_panel;
}

void ExportOptionsPanel::build_filter_pickers(QVBoxLayout* layout) {
    QLabel* intro = label(QStringLiteral("Select options to show:"), QString(), advanced_panel);
    emphasise(intro, 0, 800);
    layout->addWidget(intro);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    // The lambda parents each picker to advanced_panel, which build_advanced_panel creates before
    // calling this builder.
    const auto picker = [this](const QString& text, const QString& tip) {
        auto* box = new QCheckBox(text, advanced_panel);
        box->setToolTip(tip);
        return box;
    };
    date_picker = picker(
        QStringLiteral("Date / Time"),
        QStringLiteral("Limit the export to activity from a selected year, month, day, or time range."));
    direction_picker = picker(QStringLiteral("In / Out Direction"),
                              QStringLiteral("Choose incoming messages, outgoing messages, or both."));
    participant_picker =
        picker(QStringLiteral("Participants"),
               QStringLiteral("Limit the export to messages involving a selected participant."));
    keyword_picker =
        picker(QStringLiteral("Keywords"),
               QStringLiteral("Find messages containing a phrase or selected words; optional context "
                              "can include nearby messages."));
    attachment_picker =
        picker(QStringLiteral("Attachments"),
               QStringLiteral("Limit the export to messages with or without specific attachment types."));
    const QList<QCheckBox*> pickers{date_picker, direction_picker, participant_picker, keyword_picker,
                                    attachment_picker};
    for (int i = 0; i < pickers.size(); ++i) {
        // Three per row: index i goes to row i / 3 and column i % 3. So Date / Time, In / Out
        // Direction and Participants fill row 0, and Keywords and Attachments take columns 0 and 1
        // of row 1.
        grid->addWidget(pickers[i], i / 3, i % 3);
    }
    // Stretching the empty fourth column keeps the three picker columns packed to the left.
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
}

void ExportOptionsPanel::build_date_section(QVBoxLayout* layout) {
    QVBoxLayout* body = nullptr;
    // Date / Time: year, month and day lists, then the time row once a day is chosen.
    date_section = section(QStringLiteral("Date / Time"), advanced_panel, body);
    auto* dates = new QGridLayout;
    dates->setHorizontalSpacing(8);
    // Each list holds only its "all" entry for now, and that entry's data is an empty QVariant.
    activity_year = choice_list(date_section, {{QStringLiteral("All Years"), QVariant()}});
    activity_month = choice_list(date_section, {{QStringLiteral("All Months"), QVariant()}});
    // Month and day start disabled, while the year list starts enabled.
    activity_month->setEnabled(false);
    activity_day = choice_list(date_section, {{QStringLiteral("All active days"), QVariant()}});
    activity_day->setEnabled(false);
    const QList<std::pair<QString, QComboBox*>> rows{{QStringLiteral("Year:"), activity_year},
                                                     {QStringLiteral("Month:"), activity_month},
                                                     {QStringLiteral("Day:"), activity_day}};
    // Row r gets its caption in column 0 and its list in column 1. Stretching column 1 gives the
    // lists the extra width.
    for (int row = 0; row < rows.size(); ++row) {
        dates->addWidget(label(rows[row].first, QString(), date_section), row, 0);
        dates->addWidget(rows[row].second, row, 1);
    }
    dates->setColumnStretch(1, 1);
    body->addLayout(dates);
    // The check box above its two edits: on one line they would not fit the narrowest options frame.
    time_row = new QWidget(date_section);
    auto* time = new QVBoxLayout(time_row);
    time->setContentsMargins(0, 0, 0, 0);
    time->setSpacing(4);
    time_filter = new QCheckBox(QStringLiteral("Limit to specific time"), time_row);
    // The default range of 0:00:00 to 23:59:59 covers the whole day. Both edits start disabled
    // through time_edit, matching the unchecked time_filter.
    time_from = time_edit(QTime(0, 0, 0), time_row);
    time_to = time_edit(QTime(23, 59, 59), time_row);
    time->addWidget(time_filter);
    auto* range = new QHBoxLayout;
    // The range row is inset 22 pixels, like the From and To rows.
    range->setContentsMargins(22, 0, 0, 0);
    range->addWidget(label(QStringLiteral("From"), QString(), time_row));
    range->addWidget(time_from);
    range->addWidget(label(QStringLiteral("to"), QString(), time_row));
    range->addWidget(time_to);
    range->addStretch(1);
    time->addLayout(range);
    // The time row starts hidden inside the Date / Time section.
    time_row->hide();
    body->addWidget(time_row);
    layout->addWidget(date_section);
}

void ExportOptionsPanel::build_sender_sections(QVBoxLayout* layout) {
    QVBoxLayout* body = nullptr;
    direction_section = section(QStringLiteral("In / Out Direction"), advanced_panel, body);
    // currentData() returns "all", "incoming" or "outgoing". "All messages" is added first and so
    // is the default.
    direction =
        choice_list(direction_section, {{QStringLiteral("All messages"), QStringLiteral("all")},
                                        {QStringLiteral("Incoming only"), QStringLiteral("incoming")},
                                        {QStringLiteral("Outgoing only"), QStringLiteral("outgoing")}});
    body->addWidget(direction);
    layout->addWidget(direction_section);

    // body now points at the Participants section's layout, which is why direction had to be added
    // above first.
    participant_section = section(QStringLiteral("Participants"), advanced_panel, body);
    // "All senders" carries an empty string as its data and "Me (outgoing)" carries "__ME__", so
    // the two differ by data as well as text.
    participant =
        choice_list(participant_section, {{QStringLiteral("All senders"), QString()},
                                          {QStringLiteral("Me (outgoing)"), QStringLiteral("__ME__")}});
    body->addWidget(participant);
    layout->addWidget(participant_section);
}

void ExportOptionsPanel::build_keyword_section(QVBoxLayout* layout) {
    QVBoxLayout* body = nullptr;
    keyword_section = section(QStringLiteral("Keywords"), advanced_panel, body);
    keyword = new QLineEdit(keyword_section);
    keyword->setPlaceholderText(QStringLiteral("Search message text..."));
    keyword->setToolTip(QStringLiteral("Enter the phrase or words to find in message text and subjects."));
    body->addWidget(keyword);
    auto* match = new QGridLayout;
    match->setHorizontalSpacing(8);
    // The match data values are "phrase", "any" and "all". "Exact phrase" is first and so is the
    // default.
    keyword_mode = choice_list(keyword_section, {{QStringLiteral("Exact phrase"), QStringLiteral("phrase")},
                                                 {QStringLiteral("Any word"), QStringLiteral("any")},
                                                 {QStringLiteral("All words"), QStringLiteral("all")}});
    keyword_mode->setToolTip(QStringLiteral("Choose how multiple words are matched."));
    context = new QSpinBox(keyword_section);
    // Context runs from 0 to 20 messages on each side and starts at 0, the minimum.
    context->setRange(0, 20);
    context->setSuffix(QStringLiteral(" messages before / after"));
    context->setToolTip(QStringLiteral("When a keyword matches, include this many nearby messages before and "
                                       "after it while staying inside the selected date/time range."));
    // A two-row grid puts Match in row 0 and the context spin box in row 1, with column 1
    // stretched.
    match->addWidget(label(QStringLiteral("Match:"), QString(), keyword_section), 0, 0);
    match->addWidget(keyword_mode, 0, 1);
    match->addWidget(label(QStringLiteral("Include context:"), QString(), keyword_section), 1, 0);
    match->addWidget(context, 1, 1);
    match->setColumnStretch(1, 1);
    body->addLayout(match);
    layout->addWidget(keyword_section);
}

void ExportOptionsPanel::build_attachment_and_photo_sections(QVBoxLayout* layout) {
    QVBoxLayout* body = nullptr;
    attachment_section = section(QStringLiteral("Attachments"), advanced_panel, body);
    // Seven kinds, with data from "all" to "document". "Any message" is first and so is the
    // default.
    attachment_kind =
        choice_list(attachment_section, {{QStringLiteral("Any message"), QStringLiteral("all")},
                                         {QStringLiteral("With attachments"), QStringLiteral("with")},
                                         {QStringLiteral("Without attachments"), QStringLiteral("without")},
                                         {QStringLiteral("Images"), QStringLiteral("image")},
                                         {QStringLiteral("Video"), QStringLiteral("video")},
                                         {QStringLiteral("Audio"), QStringLiteral("audio")},
                                         {QStringLiteral("Documents / other"), QStringLiteral("document")}});
    body->addWidget(attachment_kind);
    layout->addWidget(attachment_section);

    // Not a filter, so under a heading of its own and always shown.
    QWidget* photos = section(QStringLiteral("Photos"), advanced_panel, body);
    // Shown at once because section() hides every section it makes.
    photos->show();
    heic_pictures = new QCheckBox(QStringLiteral("Show HEIC photos as pictures"), photos);
    heic_pictures->setToolTip(QStringLiteral(
        "Browsers cannot display the HEIC and HEIF photos that iPhones take. When checked, the "
        "HTML transcript and the PDF show each one as a picture beside its link; the original "
        "files and the attachment package are not changed."));
    // HEIC pictures are on by default.
    heic_pictures->setChecked(true);
    body->addWidget(heic_pictures);
    layout->addWidget(photos);
}

void ExportOptionsPanel::build_message_and_file_sections(QVBoxLayout* layout) {
    QVBoxLayout* body = nullptr;
    QWidget* messages = section(QStringLiteral("Messages"), advanced_panel, body);
    // Shown at once, like Photos, since section() hides every section it makes.
    messages->show();
    message_relations =
        new QCheckBox(QStringLiteral("Show reactions, replies and edits as in Messages"), messages);
    message_relations->setToolTip(QStringLiteral(
        "When checked, reactions appear on the message they react to (one taken back stays, struck through), "
        "replies quote the message they answer, edited messages list every earlier version and unsent "
        "messages "
        "show where they were sent. When unchecked, every message row is shown as it is stored."));
    // Checked by default.
    message_relations->setChecked(true);
    body->addWidget(message_relations);
    layout->addWidget(messages);

    QWidget* files = section(QStringLiteral("Files"), advanced_panel, body);
    files->show();
    jsonl = new QCheckBox(QStringLiteral("Also save a JSON Lines file"), files);
    jsonl->setToolTip(QStringLiteral(
        "Writes conversation.jsonl beside the other files: one line describing the export, then one JSON "
        "object per message, for review tools and scripts."));
    // jsonl keeps QCheckBox's default unchecked state, so the extra file is off unless chosen.
    body->addWidget(jsonl);
    layout->addWidget(files);
}

} // namespace qb
