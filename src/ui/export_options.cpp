/*
 * Keeps the Export page's options panel in step with the selected conversation and turns its
 * controls into an ExportPlan. Any control change marks the options dirty: Apply gains its bullet
 * and export stays off until the options are applied again. Selecting a conversation starts one
 * background read through read_job_, which loads the messages, counts them per local day and
 * counts the selection with the options of that moment; _conversation_read caches the messages and
 * activity_counts and then applies or waits. Apply counts again on the GUI thread from the cached
 * messages. The advanced Year, Month and Day lists cascade into each other and exclude the custom
 * date range.
 */
#include "ui/export_options.h"

#include "backup/discovery.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/text.h"
#include "exporter/conversations.h"
#include "exporter/load_conversations.h"
#include "exporter/messages.h"
#include "platform/platform.h"
#include "ui/conversation_loading.h"
#include "ui/core/loaded_dataset.h"
#include "ui/dialogs.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/export_task.h"
#include "ui/main_window.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTimeEdit>
#include <array>
#include <vector>

namespace qb {
namespace {

// The bullet form marks options that changed since they were last applied:
// mark_export_options_changed sets it, and _apply_counted, _conversation_changed and
// _dataset_dropped set the plain text again.
const QString APPLY = QStringLiteral("Apply Options");
const QString APPLY_DIRTY = QStringLiteral("Apply Options \u2022");
// Separator between the detail parts of the summary's last line.
const QString BULLET = QStringLiteral(" \u2022 ");

// Dates in the summary read year first, so 5 March 2023 gives "2023-03-05".
QString day_text(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// The "All ..." entries hold an empty QVariant, so they give no value; entries added with a year
// or month number give that number.
std::optional<int> int_value(const QComboBox* list) {
    const QVariant value = list->currentData();
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    return value.toInt();
}

// The calendar pop-up colours of one theme.
struct CalendarColours {
    // calendar_stylesheet maps these fields in declaration order to %1 through %19, and both
    // themes below fill them by position, so reordering the fields changes which colour goes
    // where.
    const char* background;
    const char* text;
    const char* nav_background;
    const char* nav_border;
    const char* button_background;
    const char* button_text;
    const char* button_hover;
    const char* menu_background;
    const char* menu_text;
    const char* menu_border;
    const char* spin_background;
    const char* spin_text;
    const char* spin_border;
    const char* grid_background;
    const char* grid_text;
    const char* selection_background;
    const char* selection_text;
    const char* alternate;
    const char* disabled_text;
};

// Positional aggregate initialisation: the nth string fills the nth field of CalendarColours.
constexpr CalendarColours LIGHT_CALENDAR{"#ffffff", "#1d2433", "#edf4ff", "#c9d8ee", "#edf4ff",
                                         "#173a68", "#dceaff", "#ffffff", "#1d2433", "#cfd7e3",
                                         "#ffffff", "#1d2433", "#cfd7e3", "#ffffff", "#1d2433",
                                         "#dbeafe", "#143c73", "#f8fbff", "#a3adbb"};
constexpr CalendarColours DARK_CALENDAR{"#17202d", "#edf2f7", "#243247", "#44546b", "#243247",
                                        "#f5f8fc", "#31435d", "#1b2635", "#edf2f7", "#4b5a70",
                                        "#17202d", "#edf2f7", "#4b5a70", "#17202d", "#edf2f7",
                                        "#3a6da8", "#ffffff", "#1d2938", "#748096"};

// Each multi-argument arg call replaces the lowest-numbered placeholders still left in the text,
// so the first call fills %1 to %9, the second %10 to %18 and the last %19.
QString calendar_stylesheet(const CalendarColours& c) {
    return QStringLiteral(
               "QCalendarWidget QWidget { background: %1; color: %2; }"
               "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %3; border-bottom: 1px solid "
               "%4; }"
               "QCalendarWidget QToolButton { background: %5; color: %6; border: none; border-radius: 5px;"
               " padding: 6px; font-weight: 600; }"
               "QCalendarWidget QToolButton:hover { background: %7; }"
               "QCalendarWidget QMenu { background: %8; color: %9; border: 1px solid %10; }"
               "QCalendarWidget QSpinBox { background: %11; color: %12; border: 1px solid %13;"
               " border-radius: 5px; padding: 4px; }"
               "QCalendarWidget QAbstractItemView:enabled { background: %14; color: %15;"
               " selection-background-color: %16; selection-color: %17; alternate-background-color: %18;"
               " outline: 0; }"
               "QCalendarWidget QAbstractItemView:disabled { color: %19; }")
        .arg(QLatin1String(c.background), QLatin1String(c.text), QLatin1String(c.nav_background),
             QLatin1String(c.nav_border), QLatin1String(c.button_background), QLatin1String(c.button_text),
             QLatin1String(c.button_hover), QLatin1String(c.menu_background), QLatin1String(c.menu_text))
        .arg(QLatin1String(c.menu_border), QLatin1String(c.spin_background), QLatin1String(c.spin_text),
             QLatin1String(c.spin_border), QLatin1String(c.grid_background), QLatin1String(c.grid_text),
             QLatin1String(c.selection_background), QLatin1String(c.selection_text),
             QLatin1String(c.alternate))
        .arg(QLatin1String(c.disabled_text));
}

// What one read of the selected conversation gives: its messages, their count per local day, and how
// many of them the options of the moment selected (absent when the dates were inverted).
struct ConversationRead {
    // Shared and const, so selected_messages can hold the same vector without copying it; activity
    // is keyed by local date; filtered stays empty when the range was inverted.
    std::shared_ptr<const std::vector<MessageRecord>> messages;
    QMap<QDate, qint64> activity;
    std::optional<qint64> filtered;
};

// Opens its own connection on each call. It runs both on the read job's worker and on the GUI
// thread through _filtered_message_count, so the two never share one connection.
qint64 count_selected(const std::vector<MessageRecord>& messages, const QString& sms_db_path,
                      const std::optional<QDate>& date_from, const std::optional<QDate>& date_to,
                      const FilterOptions& options) {
    SqliteDb conn = connect_sms(sms_db_path);
    return static_cast<qint64>(filter_messages(messages, conn, date_from, date_to, options).size());
}

} // namespace

// panel_ is bound to the Export page's options panel, so that page must already exist when this
// object is built. read_job_ is created with this as its parent.
ExportOptions::ExportOptions(MainWindow& window, const JobProbes& probes)
    : QObject(&window), window_(window), shell_(window), probes_(probes),
      panel_(*window.export_page->options_panel),
      read_job_(QStringLiteral("conversationReadJob"), JobSlot::OnClose::Stop, this) {
    ExportOptionsPanel& p = panel_;
    // The lambda drops each signal's own argument (bool, QTime, int or text), so the member runs
    // with its default status text.
    const auto mark = [this] { mark_export_options_changed(); };

    connect(p.include_attachments, &QCheckBox::toggled, this, &ExportOptions::_attachments_toggled);
    connect(p.date_filter, &QCheckBox::toggled, this, &ExportOptions::_date_filter_toggled);
    connect(p.attachment_package, &QCheckBox::toggled, this, mark);
    connect(p.heic_pictures, &QCheckBox::toggled, this, mark);
    connect(p.message_relations, &QCheckBox::toggled, this, mark);
    connect(p.jsonl, &QCheckBox::toggled, this, mark);
    connect(p.date_from, &QDateEdit::dateChanged, this, &ExportOptions::_date_from_changed);
    connect(p.date_to, &QDateEdit::dateChanged, this, &ExportOptions::_date_to_changed);
    connect(p.advanced_toggle, &QPushButton::toggled, this, &ExportOptions::_advanced_filters_toggled);

    connect(p.date_picker, &QCheckBox::toggled, this, &ExportOptions::_advanced_date_enabled);
    // Each picker shows or hides its own section. Values in a hidden section stay as they are, and
    // _current_filter_options does not read a section's main value while its picker is unchecked.
    const std::array<std::pair<QCheckBox*, QWidget*>, 4> pickers{
        {{p.direction_picker, p.direction_section},
         {p.participant_picker, p.participant_section},
         {p.keyword_picker, p.keyword_section},
         {p.attachment_picker, p.attachment_section}}};
    for (const auto& [picker, shown] : pickers) {
        // The pointer is copied into the lambda, because structured bindings cannot be captured by
        // name before C++20.
        connect(picker, &QCheckBox::toggled, this, [this, shown = shown](bool checked) {
            shown->setVisible(checked);
            mark_export_options_changed();
        });
    }
    // The activity lists cascade: a year rebuilds the months, a month rebuilds the days, and a day
    // shows the time row.
    connect(p.activity_year, &QComboBox::currentIndexChanged, this, &ExportOptions::_activity_year_changed);
    connect(p.activity_month, &QComboBox::currentIndexChanged, this, &ExportOptions::_activity_month_changed);
    connect(p.activity_day, &QComboBox::currentIndexChanged, this, &ExportOptions::_activity_date_changed);
    connect(p.time_filter, &QCheckBox::toggled, this, &ExportOptions::_time_filter_toggled);
    connect(p.time_from, &QTimeEdit::timeChanged, this, mark);
    connect(p.time_to, &QTimeEdit::timeChanged, this, mark);
    // These controls take no further action; they only mark the options dirty.
    for (QComboBox* list : {p.format, p.direction, p.participant, p.keyword_mode, p.attachment_kind}) {
        connect(list, &QComboBox::currentIndexChanged, this, mark);
    }
    connect(p.keyword, &QLineEdit::textChanged, this, mark);
    connect(p.context, &QSpinBox::valueChanged, this, mark);
    connect(p.destination, &QLineEdit::textChanged, this, mark);

    // Selecting a conversation applies the options at once; dropping the list drops the plan.
    connect(window.loading, &ConversationLoading::conversation_changed, this,
            [this](const Conversation* conversation) {
                // The order matters: the old read is invalidated and the cached messages dropped
                // first, then the lists are reset, then the new read starts. The read therefore
                // fills year lists that already belong to this conversation.
                _conversation_changed(conversation);
                if (conversation != nullptr) {
                    _populate_advanced_filters(*conversation);
                    _read_selected_conversation();
                }
            });
    // Dropping the dataset clears every cached count and the applied plan; see _dataset_dropped.
    connect(window.loading, &ConversationLoading::dataset_dropped, this, &ExportOptions::_dataset_dropped);

    connect(p.apply_btn, &QPushButton::clicked, this, &ExportOptions::refresh_export_options);
    connect(p.clear_btn, &QPushButton::clicked, this, &ExportOptions::clear_export_options);

    // Themes the two date pop-ups once, when the panel is wired up.
    _apply_calendar_theme();
}

// Null while the loading helper does not exist yet. Otherwise the list's current item is mapped to
// its conversation, and callers still check that result for null.
const Conversation* ExportOptions::selected_conversation() const {
    if (window_.loading == nullptr) {
        return nullptr;
    }
    return window_.loading->item_conversation(window_.export_page->conversation_list->currentItem());
}

// An unchecked date filter gives an empty range; a checked one always sets both ends, so from and
// to are either both present or both absent.
ExportOptions::DateRange ExportOptions::chosen_date_range() const {
    if (!panel_.date_filter->isChecked()) {
        return {};
    }
    return {panel_.date_from->date(), panel_.date_to->date()};
}

std::optional<int> ExportOptions::chosen_year() const {
    return int_value(panel_.activity_year);
}

std::optional<int> ExportOptions::chosen_month() const {
    return int_value(panel_.activity_month);
}

// The "All active days" entry holds an empty QVariant, whose toDate is an invalid date, so both
// checks are needed before a day counts as chosen.
std::optional<QDate> ExportOptions::chosen_day() const {
    const QVariant value = panel_.activity_day->currentData();
    if (!value.isValid() || !value.toDate().isValid()) {
        return std::nullopt;
    }
    return value.toDate();
}

// With no conversation selected nothing is marked, so Apply and export keep the state that
// _conversation_changed gave them.
void ExportOptions::mark_export_options_changed(const QString& status_text) {
    if (selected_conversation() == nullptr) {
        return;
    }
    // Export stays off until Apply or a finished read has counted with the current controls.
    export_options_dirty = true;
    panel_.apply_btn->setEnabled(true);
    panel_.apply_btn->setText(APPLY_DIRTY);
    if (window_.export_task != nullptr) {
        window_.export_task->_set_export_action_enabled(false);
    }
    shell_.show_status(status_text);
}

// Four outcomes: no conversation does nothing; an inverted range only warns; messages not yet read
// defer the count to the end of the read; otherwise it counts now, synchronously.
void ExportOptions::refresh_export_options() {
    const Conversation* conversation = selected_conversation();
    if (conversation == nullptr) {
        return;
    }
    const DateRange range = chosen_date_range();
    if (range.inverted()) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Invalid date range"),
                      QStringLiteral("The From date must be on or before the To date."));
        return;
    }

    if (!selected_messages) {
        // Counted as soon as the conversation has been read.
        apply_when_read_ = true;
        shell_.show_status(QStringLiteral("Reading the conversation's messages..."));
        return;
    }
    qint64 filtered = 0;
    try {
        // Filters the cached messages of the last read, not a fresh load.
        filtered = _filtered_message_count(range.from, range.to, _current_filter_options());
    } catch (const std::exception& error) {
        // The previous plan and the dirty mark stay: nothing new was counted.
        shell_.show_status(QStringLiteral("Could not apply export options."));
        shell_.show_error(QStringLiteral("Could not apply export options"), error_message(error));
        return;
    }
    _apply_counted(*conversation, range.from, range.to, filtered);
}

// Builds the summary and records the plan. With a range from 2023-01-01 to 2023-01-31, 120
// selected and 500 in the conversation, the count line is "120 of 500 messages • 2023-01-01 to
// 2023-01-31", with the counts as count_text writes them.
void ExportOptions::_apply_counted(const Conversation& conversation, const std::optional<QDate>& date_from,
                                   const std::optional<QDate>& date_to, qint64 filtered) {
    const bool include = panel_.include_attachments->isChecked();
    QStringList details{include ? QStringLiteral("Attachments included")
                                : QStringLiteral("Attachments excluded"),
                        panel_.format->currentText()};
    if (panel_.jsonl->isChecked()) {
        details << QStringLiteral("JSON Lines file");
    }
    // The package is listed only when attachments are included, the same rule _capture_export_plan
    // uses for plan.attachment_package.
    if (include && panel_.attachment_package->isChecked()) {
        details << QStringLiteral("Original attachment package + SHA-256 index");
    }
    if (_advanced_filters_active()) {
        details << QStringLiteral("Advanced filters active");
    }
    QStringList summary{conversation.title};
    if (!conversation.subtitle.isEmpty()) {
        summary << conversation.subtitle;
    }
    // date_to is dereferenced without a check, because chosen_date_range sets both ends or
    // neither.
    if (date_from) {
        summary << QStringLiteral("%1 of %2 messages \u2022 %3 to %4")
                       .arg(count_text(filtered), count_text(conversation.message_count),
                            day_text(*date_from), day_text(*date_to));
    } else {
        summary << QStringLiteral("%1 messages").arg(count_text(filtered));
    }
    summary << details.join(BULLET);

    panel_.impact_title->setText(QStringLiteral("THIS EXPORT"));
    panel_.impact_value->setText(QStringLiteral("%1 messages").arg(count_text(filtered)));
    panel_.impact_remain->setText(QStringLiteral("Full export"));
    panel_.impact_card->show();

    // The plan is a snapshot of the controls at this moment, plus the count just made.
    ExportPlan plan = _capture_export_plan(conversation);
    plan.filtered_count = filtered;
    applied_export_plan = std::move(plan);
    // The dirty flag is cleared here, together with disabling Apply and enabling export, so export
    // is offered only for a plan that matches the controls.
    export_options_dirty = false;

    window_.export_page->selected_conversation_label->setText(summary.join(QLatin1Char('\n')));
    panel_.apply_btn->setText(APPLY);
    panel_.apply_btn->setEnabled(false);
    if (window_.export_task != nullptr) {
        window_.export_task->_set_export_action_enabled(true);
    }
    shell_.show_status(
        QStringLiteral("Options applied: %1 messages will be exported.").arg(count_text(filtered)));
}

// Throws when the dataset was dropped or the read has not cached messages yet;
// refresh_export_options catches this and shows the error.
qint64 ExportOptions::_filtered_message_count(const std::optional<QDate>& date_from,
                                              const std::optional<QDate>& date_to,
                                              const FilterOptions& options) const {
    if (!window_.session().dataset() || !selected_messages) {
        throw Error(
            QStringLiteral("The conversation list is no longer loaded. Build Conversation List again."));
    }
    return count_selected(*selected_messages, window_.session().dataset()->sms_db_path(), date_from, date_to,
                          options);
}

// Only one read runs at a time. A selection made during a read cancels and invalidates that read,
// and its finished callback starts the read again for whatever is selected then, so the latest
// selection wins.
void ExportOptions::_read_selected_conversation() {
    const Conversation* conversation = selected_conversation();
    const std::shared_ptr<const LoadedDataset> dataset = window_.session().dataset();
    if (conversation == nullptr || !dataset) {
        return;
    }
    if (read_job_.running()) {
        // Its result is stale already; this selection is read once it has ended.
        read_job_.invalidate();
        read_job_.cancel();
        read_again_ = true;
        return;
    }
    // Cleared before starting, so the finished callback of this read does not start another read.
    read_again_ = false;

    // The options of this moment; the read counts with them so that nothing is filtered twice.
    const DateRange range = chosen_date_range();
    // Captured by value, so the worker never touches the panel's widgets.
    const FilterOptions options = _current_filter_options();
    shell_.show_status(QStringLiteral("Reading the conversation's messages..."));

    // The captured dataset pointer keeps the dataset alive for the worker even if the list is
    // dropped meanwhile; that read's result is then invalidated.
    read_job_.start(
        [dataset, chat_id = conversation->chat_id, range, options,
         probe = probes_.read](const Worker::StatusFn& status) {
            const QString reading = QStringLiteral("Reading the conversation's messages...");
            status(reading);
            if (probe) {
                probe(reading);
            }
            // The connection is scoped to close before the per-day counting starts.
            auto read = std::make_shared<ConversationRead>();
            {
                SqliteDb conn = connect_sms(dataset->sms_db_path());
                read->messages = std::make_shared<const std::vector<MessageRecord>>(get_messages(
                    conn, chat_id, dataset->backup().ios_version, ArchivedBodies::WhenTextIsUnusable));
            }
            // Lets a cancel stop the work between stages rather than only at the end.
            check_cancelled();
            // Messages without a date, or whose time does not convert, are left out of the per-day
            // counts, so those counts can sum to less than the message count.
            for (const MessageRecord& message : *read->messages) {
                if (!message.date) {
                    continue;
                }
                if (const std::optional<QDateTime> local =
                        apple_time_to_datetime(QVariant::fromValue<qint64>(*message.date))) {
                    // A day not yet in the map starts at zero.
                    ++read->activity[local->date()];
                }
            }
            check_cancelled();
            // With an inverted range nothing is counted; the empty filtered value makes
            // _conversation_read go through refresh_export_options, which shows the warning.
            if (!range.inverted()) {
                read->filtered =
                    count_selected(*read->messages, dataset->sms_db_path(), range.from, range.to, options);
            }
            return QVariant::fromValue(std::shared_ptr<const ConversationRead>(std::move(read)));
        },
        QStringLiteral("reading the selected conversation"),
        {.done = [this](const QVariant& result) { _conversation_read(result); },
         .failed =
             [this](const QString& text) {
                 apply_when_read_ = false;
                 shell_.show_status(QStringLiteral("Could not apply export options."));
                 shell_.show_error(QStringLiteral("Could not apply export options"), text);
             },
         .finished =
             [this] {
                 if (read_again_) {
                     _read_selected_conversation();
                 }
             }});
}

// Three outcomes once the messages are cached. Changed during the read without Apply pressed: it
// stops, and the user applies later. Apply pressed during the read, or no count made:
// refresh_export_options counts or warns with the current controls. Otherwise the worker's own
// count is applied without filtering again.
void ExportOptions::_conversation_read(const QVariant& result) {
    const auto read = result.value<std::shared_ptr<const ConversationRead>>();
    const Conversation* conversation = selected_conversation();
    // Only for the conversation it was started for, in the list it was read from.
    if (!read || conversation == nullptr) {
        return;
    }
    // Later Apply presses count from these cached messages.
    selected_messages = read->messages;
    activity_counts = read->activity;
    _fill_activity_years();

    // Options changed during the read make the worker's count stale.
    if (export_options_dirty && !apply_when_read_) {
        return; // changed while reading: "Apply Options" counts with the new options
    }
    if (export_options_dirty || !read->filtered) {
        apply_when_read_ = false;
        refresh_export_options();
        return;
    }
    apply_when_read_ = false;
    const DateRange range = chosen_date_range();
    _apply_counted(*conversation, range.from, range.to, *read->filtered);
}

// Time bounds count only when a day is chosen, and context only when a non-blank keyword is set.
// With the keyword picker checked and "  hi " typed, keyword becomes "hi" and context takes the
// spin box value; with only spaces typed, context is not set.
FilterOptions ExportOptions::_current_filter_options() const {
    const ExportOptionsPanel& p = panel_;
    FilterOptions options;
    if (p.date_picker->isChecked()) {
        options.activity_year = chosen_year();
        options.activity_month = chosen_month();
        options.activity_date = chosen_day();
        if (options.activity_date && p.time_filter->isChecked()) {
            options.time_from = p.time_from->time();
            options.time_to = p.time_to->time();
        }
    }
    if (p.direction_picker->isChecked()) {
        options.direction = p.direction->currentData().toString();
    }
    if (p.participant_picker->isChecked()) {
        options.participant = p.participant->currentData().toString();
    }
    if (p.keyword_picker->isChecked()) {
        options.keyword = p.keyword->text().trimmed();
    }
    options.keyword_mode = p.keyword_mode->currentData().toString();
    if (p.attachment_picker->isChecked()) {
        options.attachment_filter = p.attachment_kind->currentData().toString();
    }
    if (p.keyword_picker->isChecked() && !options.keyword.isEmpty()) {
        options.context = p.context->value();
    }
    return options;
}

// Active when any advanced field differs from its "all", empty or zero value. The participant
// list's first entry carries an empty string, so "All senders" does not count as active.
bool ExportOptions::_advanced_filters_active() const {
    const FilterOptions o = _current_filter_options();
    return o.activity_year || o.activity_month || o.activity_date || o.time_from ||
           !o.participant.isEmpty() || !o.keyword.isEmpty() || o.direction != QLatin1String("all") ||
           o.attachment_filter != QLatin1String("all") || o.context != 0;
}

// Everything the export needs is read from the controls here, together with the identity of the
// loaded backup, so a later export can be compared with what was applied.
ExportPlan ExportOptions::_capture_export_plan(const Conversation& conversation) const {
    const ExportOptionsPanel& p = panel_;
    ExportPlan plan;
    plan.source_identity = window_.session().loaded_backup_identity();
    plan.conversation_id = conversation.chat_id;
    plan.conversation_title = conversation.title;
    const DateRange range = chosen_date_range();
    plan.date_from = range.from;
    plan.date_to = range.to;
    plan.filter_options = _current_filter_options();
    plan.format = p.format->currentText();
    plan.include_attachments = p.include_attachments->isChecked();
    // The package and HEIC choices count only when attachments are included, whatever their
    // checkboxes show.
    plan.attachment_package = plan.include_attachments && p.attachment_package->isChecked();
    plan.heic_pictures = plan.include_attachments && p.heic_pictures->isChecked();
    plan.message_relations = p.message_relations->isChecked();
    plan.jsonl = p.jsonl->isChecked();
    // An empty field names the current folder, as an empty path does.
    const QString text = QDir::fromNativeSeparators(p.destination->text());
    plan.destination = text.isEmpty() ? QStringLiteral(".") : platform::expand_user(text);
    // The attachment choices made while loading are copied into the plan, so later changes to them
    // do not alter this plan.
    if (window_.loading != nullptr) {
        const auto& choices = window_.loading->attachment_candidate_choices;
        for (auto it = choices.begin(); it != choices.end(); ++it) {
            plan.attachment_choices.emplace(it.key(), it.value());
        }
    }
    return plan;
}

// setChecked emits toggled only when the state changes, so each handler runs only for controls
// that differ from their default. That is why the date rows are hidden explicitly here as well.
void ExportOptions::clear_export_options() {
    ExportOptionsPanel& p = panel_;
    p.include_attachments->setChecked(true);
    p.date_filter->setChecked(false);
    show_date_rows(false);
    _reset_advanced_filters();
    p.attachment_package->setChecked(true);
    p.heic_pictures->setChecked(true);
    p.message_relations->setChecked(true);
    p.jsonl->setChecked(false);
    p.format->setCurrentText(EXPORT_FORMAT_ALL);
    // With no conversation selected, mark_export_options_changed returns early, so the hint below
    // is the only status shown.
    mark_export_options_changed();
    if (selected_conversation() == nullptr) {
        shell_.show_status(QStringLiteral("Options cleared. Select a conversation, then apply options."));
    }
}

// Signals are blocked while the lists are reset, so the cascading handlers neither rebuild lists
// nor mark the options dirty for each change. Month and day are disabled by hand for the same
// reason.
void ExportOptions::_reset_advanced_filters() {
    ExportOptionsPanel& p = panel_;
    {
        const QSignalBlocker year(p.activity_year);
        const QSignalBlocker month(p.activity_month);
        const QSignalBlocker day(p.activity_day);
        const QSignalBlocker direction(p.direction);
        const QSignalBlocker participant(p.participant);
        const QSignalBlocker mode(p.keyword_mode);
        const QSignalBlocker kind(p.attachment_kind);
        const QSignalBlocker context(p.context);
        const QSignalBlocker keyword(p.keyword);
        const QSignalBlocker time_filter(p.time_filter);
        for (QComboBox* list : {p.activity_year, p.activity_month, p.activity_day, p.direction, p.participant,
                                p.keyword_mode, p.attachment_kind}) {
            list->setCurrentIndex(0);
        }
        p.activity_month->setEnabled(false);
        p.activity_day->setEnabled(false);
        p.context->setValue(0);
        p.keyword->clear();
        p.time_filter->setChecked(false);
    }
    p.time_from->setEnabled(false);
    p.time_to->setEnabled(false);
    p.time_row->hide();
    // Unchecked with signals live, so each picker's lambda hides its section, and
    // _advanced_date_enabled clears the date lists and marks the options dirty.
    for (QCheckBox* picker :
         {p.date_picker, p.direction_picker, p.participant_picker, p.keyword_picker, p.attachment_picker}) {
        picker->setChecked(false);
    }
}

// Leaves only the "All" entries in the Year, Month and Day lists; the years come later from
// _fill_activity_years, once the read has finished.
void ExportOptions::_populate_advanced_filters(const Conversation& conversation) {
    ExportOptionsPanel& p = panel_;
    {
        const QSignalBlocker year(p.activity_year);
        const QSignalBlocker month(p.activity_month);
        const QSignalBlocker day(p.activity_day);
        const QSignalBlocker participant(p.participant);
        p.activity_year->clear();
        p.activity_year->addItem(QStringLiteral("All Years"), QVariant());
        p.activity_month->clear();
        p.activity_month->addItem(QStringLiteral("All Months"), QVariant());
        p.activity_month->setEnabled(false);
        p.activity_day->clear();
        p.activity_day->addItem(QStringLiteral("All active days"), QVariant());
        p.activity_day->setEnabled(false);
        p.participant->clear();
        p.participant->addItem(QStringLiteral("All senders"), QString());
        p.participant->addItem(QStringLiteral("Me (outgoing)"), PARTICIPANT_ME);

        // The new conversation's counts arrive with its read; until then no year can be offered.
        activity_counts.clear();
        const ContactLookup* lookup =
            window_.session().dataset() ? &window_.session().dataset()->data().contact_lookup : nullptr;
        for (const QString& identifier : conversation.participants) {
            const std::optional<QString> name = lookup ? lookup->resolve(identifier) : std::nullopt;
            // A participant shows as "Name (identifier)" only when the lookup gives a non-empty
            // name that differs from the identifier; otherwise the bare identifier is shown.
            const QString text = name && !name->isEmpty() && *name != identifier
                                     ? QStringLiteral("%1 (%2)").arg(*name, identifier)
                                     : identifier;
            p.participant->addItem(text, identifier);
        }
    }
    hide_time_row();
}

// Keeps the first "All Years" entry and adds one entry per year, newest first. With 4 messages on
// 2021-05-03, 6 on 2021-06-01 and 3 on 2022-01-02, the entries read "2022 — 3 messages" and then
// "2021 — 10 messages". Signals are blocked, so index changes from the removals do not rebuild the
// months.
void ExportOptions::_fill_activity_years() {
    ExportOptionsPanel& p = panel_;
    const QSignalBlocker blocker(p.activity_year);
    while (p.activity_year->count() > 1) {
        p.activity_year->removeItem(p.activity_year->count() - 1);
    }
    QMap<int, qint64> years;
    for (auto it = activity_counts.cbegin(); it != activity_counts.cend(); ++it) {
        years[it.key().year()] += it.value();
    }
    // QMap iterates in ascending key order, so walking back from the end lists the newest year
    // first.
    for (auto it = years.cend(); it != years.cbegin();) {
        --it;
        p.activity_year->addItem(
            QStringLiteral("%1 \u2014 %2 messages").arg(QString::number(it.key()), count_text(it.value())),
            it.key());
    }
}

void ExportOptions::_rebuild_activity_months(std::optional<int> year) {
    ExportOptionsPanel& p = panel_;
    {
        const QSignalBlocker blocker(p.activity_month);
        p.activity_month->clear();
        p.activity_month->addItem(QStringLiteral("All Months"), QVariant());
        if (year) {
            // Indexed by QDate::month, which runs from 1 to 12, so slot 0 stays unused.
            std::array<qint64, 13> months{};
            for (auto it = activity_counts.cbegin(); it != activity_counts.cend(); ++it) {
                if (it.key().year() == *year) {
                    months[static_cast<std::size_t>(it.key().month())] += it.value();
                }
            }
            // A fixed English locale keeps the month names the same whatever the system language
            // is.
            const QLocale english(QLocale::English, QLocale::UnitedStates);
            for (int month = 1; month <= 12; ++month) {
                // Only months that have messages are offered.
                if (months[static_cast<std::size_t>(month)] > 0) {
                    p.activity_month->addItem(
                        QStringLiteral("%1 \u2014 %2 messages")
                            .arg(english.standaloneMonthName(month, QLocale::LongFormat),
                                 count_text(months[static_cast<std::size_t>(month)])),
                        month);
                }
            }
        }
        p.activity_month->setEnabled(year.has_value());
    }
    // A new year leaves no month chosen, so the days list empties and the time row is hidden.
    _rebuild_activity_days(year, std::nullopt);
}

// Only days with messages in the chosen month are listed, in date order from the QMap, and each
// entry carries its QDate.
void ExportOptions::_rebuild_activity_days(std::optional<int> year, std::optional<int> month) {
    ExportOptionsPanel& p = panel_;
    {
        const QSignalBlocker blocker(p.activity_day);
        p.activity_day->clear();
        p.activity_day->addItem(QStringLiteral("All active days"), QVariant());
        if (year && month) {
            const QLocale english(QLocale::English, QLocale::UnitedStates);
            for (auto it = activity_counts.cbegin(); it != activity_counts.cend(); ++it) {
                if (it.key().year() == *year && it.key().month() == *month) {
                    p.activity_day->addItem(
                        QStringLiteral("%1 \u2014 %2 messages")
                            .arg(english.toString(it.key(), QStringLiteral("MMM d, yyyy")),
                                 count_text(it.value())),
                        it.key());
                }
            }
        }
        p.activity_day->setEnabled(year.has_value() && month.has_value());
    }
    // Rebuilding the days always drops the time filter, because a time range only applies to one
    // chosen day.
    hide_time_row();
}

// The blocker stops _time_filter_toggled from running, so hiding the row does not mark the options
// dirty.
void ExportOptions::hide_time_row() {
    panel_.time_row->hide();
    {
        const QSignalBlocker blocker(panel_.time_filter);
        panel_.time_filter->setChecked(false);
    }
    panel_.time_from->setEnabled(false);
    panel_.time_to->setEnabled(false);
}

void ExportOptions::show_date_rows(bool shown) {
    for (QWidget* row : {panel_.date_from_row, panel_.date_to_row}) {
        row->setEnabled(shown);
        row->setVisible(shown);
    }
}

// A chosen year turns the custom date range off, because the two ways of choosing dates exclude
// each other.
void ExportOptions::_activity_year_changed() {
    const std::optional<int> year = chosen_year();
    if (year) {
        _disable_custom_date_range_for_advanced();
    }
    _rebuild_activity_months(year);
    mark_export_options_changed();
}

void ExportOptions::_activity_month_changed() {
    const std::optional<int> year = chosen_year();
    const std::optional<int> month = chosen_month();
    if (year && month) {
        _disable_custom_date_range_for_advanced();
    }
    _rebuild_activity_days(year, month);
    mark_export_options_changed();
}

// The time row shows only while a single day is chosen.
void ExportOptions::_activity_date_changed() {
    const std::optional<QDate> day = chosen_day();
    if (day) {
        _disable_custom_date_range_for_advanced();
        panel_.time_row->show();
    } else {
        hide_time_row();
    }
    mark_export_options_changed();
}

void ExportOptions::_time_filter_toggled(bool checked) {
    // The time edits stay disabled when no day is chosen, even while the box is checked.
    const bool enabled = checked && chosen_day().has_value();
    panel_.time_from->setEnabled(enabled);
    panel_.time_to->setEnabled(enabled);
    mark_export_options_changed();
}

// Unchecking the date picker clears year, month and day, so no hidden date filter stays in force.
void ExportOptions::_advanced_date_enabled(bool checked) {
    panel_.date_section->setVisible(checked);
    if (!checked) {
        _clear_advanced_date_filters();
    }
    mark_export_options_changed();
}

// Checking the custom range clears the advanced year, month and day, which keeps the two date
// filters exclusive.
void ExportOptions::_date_filter_toggled(bool checked) {
    show_date_rows(checked);
    if (checked) {
        _clear_advanced_date_filters();
    }
    mark_export_options_changed();
}

void ExportOptions::_date_from_changed() {
    // Keeps From on or before To while the filter is on. Setting From to 2023-03-10 when To is
    // 2023-03-01 moves To to 2023-03-10. The blocker stops _date_to_changed from adjusting From in
    // turn.
    if (panel_.date_filter->isChecked() && panel_.date_from->date() > panel_.date_to->date()) {
        const QSignalBlocker blocker(panel_.date_to);
        panel_.date_to->setDate(panel_.date_from->date());
        shell_.show_status(QStringLiteral("To date adjusted to match the selected From date."));
    }
    mark_export_options_changed();
}

void ExportOptions::_date_to_changed() {
    if (panel_.date_filter->isChecked() && panel_.date_to->date() < panel_.date_from->date()) {
        const QSignalBlocker blocker(panel_.date_from);
        panel_.date_from->setDate(panel_.date_to->date());
        shell_.show_status(QStringLiteral("From date adjusted to match the selected To date."));
    }
    mark_export_options_changed();
}

// Turning attachments off also unchecks the package, so plan and summary agree. Turning them back
// on re-enables the package but does not check it again.
void ExportOptions::_attachments_toggled(bool checked) {
    panel_.attachment_package->setEnabled(checked);
    // Without attachments there are no photos to show; the choice is kept for when they come back.
    panel_.heic_pictures->setEnabled(checked);
    if (!checked) {
        panel_.attachment_package->setChecked(false);
    }
    mark_export_options_changed();
}

// Only the panel's visibility changes, so the options are not marked dirty.
void ExportOptions::_advanced_filters_toggled(bool open) {
    panel_.advanced_panel->setVisible(open);
    panel_.advanced_toggle->setText(open ? QStringLiteral("Advanced Filters  \u25b2")
                                         : QStringLiteral("Advanced Filters  \u25bc"));
}

// Blocked so _date_filter_toggled does not run and clear the year filter that has just been
// chosen.
void ExportOptions::_disable_custom_date_range_for_advanced() {
    if (!panel_.date_filter->isChecked()) {
        return;
    }
    {
        const QSignalBlocker blocker(panel_.date_filter);
        panel_.date_filter->setChecked(false);
    }
    show_date_rows(false);
    shell_.show_status(QStringLiteral(
        "Custom date range turned off because an Advanced Year / Month / Day filter is active."));
}

// The year is reset without its signal, and the months are then rebuilt directly; that also
// empties the days and hides the time row.
void ExportOptions::_clear_advanced_date_filters() {
    {
        const QSignalBlocker blocker(panel_.activity_year);
        panel_.activity_year->setCurrentIndex(0);
    }
    _rebuild_activity_months(std::nullopt);
    hide_time_row();
}

// Runs first on every selection change, including a selection of none.
void ExportOptions::_conversation_changed(const Conversation* conversation) {
    // A read still running was for the conversation selected before; its result no longer counts.
    read_job_.invalidate();
    selected_messages.reset();
    apply_when_read_ = false;
    // An export pressed before the read has applied the options is answered with the reminder to apply.
    if (window_.export_task != nullptr) {
        // Export is enabled as soon as a conversation is selected, before any plan exists; see the
        // comment above.
        window_.export_task->_set_export_action_enabled(conversation != nullptr);
    }
    panel_.apply_btn->setEnabled(false);
    panel_.apply_btn->setText(APPLY);
    panel_.impact_card->hide();
    // With no conversation selected, the applied plan and dirty flag are left as they are; they
    // are reset only when a new conversation is selected.
    if (conversation == nullptr) {
        return;
    }
    applied_export_plan.reset();
    export_options_dirty = false;
}

// Everything derived from the dropped list goes: the pending read, the cached messages, the
// activity counts and the applied plan. Export stays off until a new list is loaded and options
// are applied.
void ExportOptions::_dataset_dropped() {
    read_job_.invalidate();
    selected_messages.reset();
    apply_when_read_ = false;
    applied_export_plan.reset();
    export_options_dirty = false;
    activity_counts.clear();
    panel_.apply_btn->setEnabled(false);
    panel_.apply_btn->setText(APPLY);
    panel_.impact_card->hide();
    if (window_.export_task != nullptr) {
        window_.export_task->_set_export_action_enabled(false);
    }
}

// Only the pop-up calendars of the two date edits are styled. Both the stylesheet and the palette
// are set, so the theme's colours also reach parts the sheet's selectors do not name.
void ExportOptions::_apply_calendar_theme() {
    try {
        const bool dark = shell_.theme() == QLatin1String("Dark");
        const CalendarColours& colours = dark ? DARK_CALENDAR : LIGHT_CALENDAR;
        if (calendar_style_ == nullptr) {
            // Created once and parented to this object, so it is freed with it.
            // QStyleFactory::create returns null when the style is not available, and the
            // calendars then keep their current style.
            calendar_style_ = QStyleFactory::create(QStringLiteral("Fusion"));
            if (calendar_style_ != nullptr) {
                calendar_style_->setParent(this);
            }
        }
        const QString sheet = calendar_stylesheet(colours);
        for (QDateEdit* edit : {panel_.date_from, panel_.date_to}) {
            QCalendarWidget* calendar = edit->calendarWidget();
            if (calendar == nullptr) {
                continue;
            }
            if (calendar_style_ != nullptr) {
                calendar->setStyle(calendar_style_);
            }
            calendar->setStyleSheet(sheet);
            QPalette palette = calendar->palette();
            palette.setColor(QPalette::Window, QColor(QLatin1String(colours.background)));
            palette.setColor(QPalette::Base, QColor(QLatin1String(colours.background)));
            palette.setColor(QPalette::Text, QColor(QLatin1String(colours.text)));
            palette.setColor(QPalette::WindowText, QColor(QLatin1String(colours.text)));
            palette.setColor(QPalette::Highlight, QColor(QLatin1String(colours.selection_background)));
            palette.setColor(QPalette::HighlightedText, QColor(QLatin1String(colours.selection_text)));
            calendar->setPalette(palette);
        }
    } catch (...) {
        // Styling is cosmetic; a failure leaves the toolkit's own look.
    }
}

} // namespace qb
