#pragma once

#include "exporter/filters.h"
#include "ui/core/export_plan.h"
#include "ui/core/job_slot.h"

#include <QDate>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QStyle;

namespace qb {

struct Conversation;
class ExportOptionsPanel;
struct JobProbes;
class MainWindow;
class Shell;

// The export options of the selected conversation: the controls' rules, the advanced filters with their
// activity lists, the filter options handed to the message filter, and "Apply Options", which counts
// the messages the options select and freezes everything into the export plan. An export runs only from
// an applied plan that no later change has made stale (the dirty mark).
//
// Selecting a conversation reads its messages once, on a worker thread, and applies the options with
// what that read counted, but only while the same conversation of the same list is still selected;
// "Apply Options" then filters the messages already read.
class ExportOptions : public QObject {
    Q_OBJECT
public:
    ExportOptions(MainWindow& window, const JobProbes& probes);

    static inline const QString OPTIONS_CHANGED =
        QStringLiteral("Export options changed \u2014 click Apply Options before exporting.");

    // "Apply Options" (and the end of every conversation read): count, summary, impact card, plan. While
    // the selected conversation is still being read, the options are applied when the read ends.
    void refresh_export_options();
    // "Clear Options": defaults again, except the destination and the selected backup.
    void clear_export_options();
    // Something that the plan depends on changed: with a conversation selected the plan is stale until
    // the next apply, and the status line says why with the given text. Also for features outside the
    // options, such as the attachment candidate review.
    void mark_export_options_changed(const QString& status_text = OPTIONS_CHANGED);

    // The participants of the conversation, and the activity lists emptied until its read ends.
    void _populate_advanced_filters(const Conversation& conversation);
    // The year list from activity_counts.
    void _fill_activity_years();
    void _rebuild_activity_months(std::optional<int> year);
    void _rebuild_activity_days(std::optional<int> year, std::optional<int> month);

    // The filter options the controls select now.
    FilterOptions _current_filter_options() const;
    bool _advanced_filters_active() const;
    // Messages of the selected conversation (as read) that the dates and options select; attachment
    // tests go through a connection of its own. Errors pass to the caller.
    qint64 _filtered_message_count(const std::optional<QDate>& date_from, const std::optional<QDate>& date_to,
                                   const FilterOptions& options) const;
    ExportPlan _capture_export_plan(const Conversation& conversation) const;
    // Calendar pop-ups of both date edits in the window's theme.
    void _apply_calendar_theme();

    // Control rules.
    void _activity_year_changed();
    void _activity_month_changed();
    void _activity_date_changed();
    void _time_filter_toggled(bool checked);
    void _advanced_date_enabled(bool checked);
    void _date_filter_toggled(bool checked);
    void _date_from_changed();
    void _date_to_changed();
    void _attachments_toggled(bool checked);
    void _advanced_filters_toggled(bool open);
    void _disable_custom_date_range_for_advanced();
    void _clear_advanced_date_filters();
    void _reset_advanced_filters();

    // The conversation list's current entry changed (null: none). With one, the plan and the dirty mark
    // go (the activity lists are filled and the options applied right after).
    void _conversation_changed(const Conversation* conversation);
    // The loaded conversation list was dropped.
    void _dataset_dropped();
    // The selected conversation, or null.
    const Conversation* selected_conversation() const;

    std::optional<ExportPlan> applied_export_plan;
    bool export_options_dirty = false;
    // Messages of the selected conversation per local calendar day.
    QMap<QDate, qint64> activity_counts;
    // The selected conversation's messages, once its read has ended; null before.
    std::shared_ptr<const std::vector<MessageRecord>> selected_messages;

private:
    // Starts reading the selected conversation (one read at a time: a newer selection waits for the
    // running read to end, whose result is then dropped).
    void _read_selected_conversation();
    void _conversation_read(const QVariant& result);
    // Freezes the plan for a count made with the options the controls show now.
    void _apply_counted(const Conversation& conversation, const std::optional<QDate>& date_from,
                        const std::optional<QDate>& date_to, qint64 filtered);
    // "Filter by date range": both dates when it is on, neither when off.
    struct DateRange {
        std::optional<QDate> from;
        std::optional<QDate> to;
        bool inverted() const { return from && to && *from > *to; }
    };
    DateRange chosen_date_range() const;
    std::optional<int> chosen_year() const;
    std::optional<int> chosen_month() const;
    std::optional<QDate> chosen_day() const;
    void hide_time_row();
    void show_date_rows(bool shown);

    MainWindow& window_;
    Shell& shell_;
    const JobProbes& probes_;
    ExportOptionsPanel& panel_;
    QStyle* calendar_style_ = nullptr;
    // Only the newest read may apply its result, and only while its conversation is still selected.
    JobSlot read_job_;
    // A selection came while a read ran: read again once it has ended.
    bool read_again_ = false;
    // "Apply Options" was pressed while the read ran.
    bool apply_when_read_ = false;
};

} // namespace qb
