/*
 * Drives the export options panel of a loaded main window through gtest and checks what it shows,
 * the plan it builds and the filter options it derives. The ExportOptionsTest fixture loads the
 * backup in SetUp, so each test starts with no conversation selected; selecting one through
 * select() applies the options at once. The tests then flip panel controls and read back state
 * from options(), panel, page and the window's status line. The shared options() object holds the
 * applied ExportPlan, the read messages and the dirty flag. Its clear_export_options resets the
 * panel between cases when a test needs them independent.
 */
#include "export_ui_fixture.h"
#include "support/qt_printers.h"
#include "ui/core/backup_identity.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>
#include <atomic>

// Lets gtest print a failing QDate comparison in ISO form, such as 2024-03-05, instead of as raw
// bytes.
inline void PrintTo(const QDate& date, std::ostream* os) {
    *os << date.toString(Qt::ISODate).toStdString();
}
// Same for QTime, printed as 09:00:00, so time-row expectations read clearly when they fail.
inline void PrintTo(const QTime& time, std::ostream* os) {
    *os << time.toString(Qt::ISODate).toStdString();
}

namespace qb {
namespace {

using test::ExportUiTest;
using test::GROUP_MESSAGES;

// Exact status text expected after any panel change marks the options dirty; several tests compare
// against it, so a wording change in the panel must be copied here.
const QString CHANGED = QStringLiteral("Export options changed \u2014 click Apply Options before exporting.");

// Collects every item text of a combo box in list order, so whole lists can be compared at once
// and printed when a choice is missing.
QStringList entries(const QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts << list->itemText(i);
    }
    return texts;
}

// Makes the entry with this text current; fails the test when there is none.
void choose(QComboBox* list, const QString& text) {
    // findText returns -1 when no item matches. ASSERT_GE inside this void helper ends only the
    // helper, so the calling test records the failure and goes on.
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " not in "
                        << entries(list).join(QLatin1String(" | ")).toStdString();
    // Changing the index emits the combo box's change signals, so the panel reacts as it would to
    // a user's pick; choosing the item that is already current emits nothing.
    list->setCurrentIndex(index);
}

// Fixture for every test below: a loaded backup, the panel and page from the base fixture, plus
// helpers for the status line and the busiest day.
class ExportOptionsTest : public ExportUiTest {
protected:
    void SetUp() override {
        // The base setup must run first, because open_loaded uses the window it creates.
        ExportUiTest::SetUp();
        // Leaves a backup loaded but no conversation selected, which is why the defaults test
        // still sees "Select conversation from left window".
        open_loaded();
    }

    // The count that the last apply put on the status line.
    QString applied_status() const { return window->status->text(); }

    // Picks year, month and day of the group chat's busiest day.
    void choose_march_fifth() {
        // The year, month and day lists are chained: months fill only after a year is chosen and
        // days only after a month, so the order of these calls matters. The labels carry the
        // fixture backup's counts: 5 messages in 2024, 4 in March, 3 on March 5.
        panel->date_picker->setChecked(true);
        choose(panel->activity_year, QStringLiteral("2024 \u2014 5 messages"));
        choose(panel->activity_month, QStringLiteral("March \u2014 4 messages"));
        choose(panel->activity_day, QStringLiteral("Mar 5, 2024 \u2014 3 messages"));
    }
};

// Checks the state before any conversation is chosen: every checkbox, list and button default, and
// that changes made now are not marked.
TEST_F(ExportOptionsTest, ControlsStartWithTheirDefaults) {
    EXPECT_TRUE(panel->include_attachments->isChecked());
    EXPECT_FALSE(panel->date_filter->isChecked());
    EXPECT_TRUE(panel->date_from_row->isHidden());
    EXPECT_TRUE(panel->date_to_row->isHidden());
    // The From date defaults to 2007-01-01 and shows in M/d/yyyy form; To defaults to today's
    // date, so that check follows the clock.
    EXPECT_EQ(panel->date_from->date(), QDate(2007, 1, 1));
    EXPECT_EQ(panel->date_from->text(), QStringLiteral("1/1/2007"));
    EXPECT_EQ(panel->date_to->date(), QDate::currentDate());
    EXPECT_TRUE(panel->date_from->calendarPopup());
    EXPECT_TRUE(panel->attachment_package->isChecked());
    EXPECT_TRUE(panel->attachment_package->isEnabled());
    EXPECT_TRUE(panel->heic_pictures->isChecked());
    EXPECT_TRUE(panel->heic_pictures->isEnabled());
    EXPECT_TRUE(panel->message_relations->isChecked());
    EXPECT_EQ(panel->message_relations->text(),
              QStringLiteral("Show reactions, replies and edits as in Messages"));
    EXPECT_EQ(panel->jsonl->text(), QStringLiteral("Also save a JSON Lines file"));
    EXPECT_FALSE(panel->jsonl->isChecked());
    EXPECT_TRUE(panel->advanced_panel->isHidden());
    EXPECT_EQ(panel->advanced_toggle->text(), QStringLiteral("Advanced Filters  \u25bc"));
    // All five advanced pickers start unchecked, so no advanced filter is in force at first.
    for (QCheckBox* picker : {panel->date_picker, panel->direction_picker, panel->participant_picker,
                              panel->keyword_picker, panel->attachment_picker}) {
        EXPECT_FALSE(picker->isChecked()) << picker->text().toStdString();
    }
    EXPECT_EQ(panel->format->currentText(), QStringLiteral("PDF + HTML + CSV"));
    EXPECT_EQ(entries(panel->format), (QStringList{QStringLiteral("PDF only"), QStringLiteral("HTML only"),
                                                   QStringLiteral("PDF + HTML"), QStringLiteral("CSV only"),
                                                   QStringLiteral("PDF + HTML + CSV")}));
    // fromNativeSeparators turns backslashes into slashes, so the comparison with the fixture's
    // home path holds on every platform.
    EXPECT_EQ(QDir::fromNativeSeparators(ExportOptionsPanel::default_destination()),
              home.file(QStringLiteral("Documents/Quillbrook Exports")));
    // With no conversation there is nothing to apply or export, so both buttons are off and the
    // impact card is hidden.
    EXPECT_FALSE(panel->apply_btn->isEnabled());
    EXPECT_FALSE(panel->export_btn->isEnabled());
    EXPECT_TRUE(panel->impact_card->isHidden());
    EXPECT_EQ(page->selected_conversation_label->text(),
              QStringLiteral("Select conversation from left window"));
    // Without a conversation nothing is marked.
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    // A format change without a conversation leaves the dirty flag false and Apply disabled,
    // because there is no plan to go stale.
    EXPECT_FALSE(options().export_options_dirty);
    EXPECT_FALSE(panel->apply_btn->isEnabled());
}

// Selecting a conversation applies the current options straight away, so a plan, the counts and
// the summary appear without pressing Apply.
TEST_F(ExportOptionsTest, SelectingAConversationAppliesTheOptionsAtOnce) {
    select(backup.group_chat);
    EXPECT_EQ(window->status->text(), QStringLiteral("Options applied: 7 messages will be exported."));
    // The selection label is several lines: the title first, the message count second to last, and
    // the option summary last.
    const QStringList summary = page->selected_conversation_label->text().split(QLatin1Char('\n'));
    ASSERT_GE(summary.size(), 3);
    EXPECT_EQ(summary.front(), QStringLiteral("Project Group"));
    // The group chat holds 7 messages, the same figure as GROUP_MESSAGES checked against the plan
    // below.
    EXPECT_EQ(summary[summary.size() - 2], QStringLiteral("7 messages"));
    // With the defaults the summary joins three parts with bullets: attachments, the format and
    // the package with its SHA-256 index.
    EXPECT_EQ(summary.back(), QStringLiteral("Attachments included \u2022 PDF + HTML + CSV \u2022 Original "
                                             "attachment package + SHA-256 index"));
    EXPECT_FALSE(panel->impact_card->isHidden());
    EXPECT_EQ(panel->impact_title->text(), QStringLiteral("THIS EXPORT"));
    EXPECT_EQ(panel->impact_value->text(), QStringLiteral("7 messages"));
    EXPECT_EQ(panel->impact_remain->text(), QStringLiteral("Full export"));
    EXPECT_TRUE(panel->export_btn->isEnabled());
    EXPECT_FALSE(panel->apply_btn->isEnabled());
    EXPECT_EQ(panel->apply_btn->text(), QStringLiteral("Apply Options"));
    EXPECT_FALSE(options().export_options_dirty);

    ASSERT_TRUE(options().applied_export_plan);
    const ExportPlan& plan = *options().applied_export_plan;
    // The plan records which loaded backup it was built from, as well as the conversation, title,
    // format and destination.
    EXPECT_EQ(plan.source_identity, window->session().loaded_backup_identity());
    EXPECT_EQ(plan.conversation_id, backup.group_chat);
    EXPECT_EQ(plan.conversation_title, QStringLiteral("Project Group"));
    // No date range is on, so both plan dates stay empty rather than holding the edits' default
    // dates.
    EXPECT_FALSE(plan.date_from);
    EXPECT_FALSE(plan.date_to);
    EXPECT_EQ(plan.format, QStringLiteral("PDF + HTML + CSV"));
    EXPECT_TRUE(plan.include_attachments);
    EXPECT_TRUE(plan.attachment_package);
    EXPECT_TRUE(plan.heic_pictures);
    EXPECT_TRUE(plan.message_relations);
    EXPECT_EQ(plan.destination, destination());
    EXPECT_EQ(plan.filtered_count, GROUP_MESSAGES);

    // Another conversation: a new plan, and the summary of that one.
    select(backup.code_chat);
    EXPECT_EQ(window->status->text(), QStringLiteral("Options applied: 2 messages will be exported."));
    ASSERT_TRUE(options().applied_export_plan);
    EXPECT_EQ(options().applied_export_plan->conversation_id, backup.code_chat);

    // The package follows "Include attachments"; the summary says what the plan holds.
    panel->include_attachments->setChecked(false);
    panel->apply_btn->click();
    EXPECT_EQ(page->selected_conversation_label->text().section(QLatin1Char('\n'), -1),
              QStringLiteral("Attachments excluded \u2022 PDF + HTML + CSV"));
    EXPECT_FALSE(options().applied_export_plan->include_attachments);
    EXPECT_FALSE(options().applied_export_plan->attachment_package);
    EXPECT_FALSE(options().applied_export_plan->heic_pictures);
    // Photos as links alone travel with the plan too.
    panel->include_attachments->setChecked(true);
    panel->heic_pictures->setChecked(false);
    panel->apply_btn->click();
    EXPECT_TRUE(options().applied_export_plan->include_attachments);
    EXPECT_FALSE(options().applied_export_plan->heic_pictures);
    panel->heic_pictures->setChecked(true);
    panel->apply_btn->click();
    EXPECT_TRUE(options().applied_export_plan->heic_pictures);
    // So do rows shown as stored, which need no attachments.
    panel->include_attachments->setChecked(false);
    panel->message_relations->setChecked(false);
    panel->apply_btn->click();
    EXPECT_FALSE(options().applied_export_plan->message_relations);
    panel->message_relations->setChecked(true);
    panel->apply_btn->click();
    EXPECT_TRUE(options().applied_export_plan->message_relations);
    panel->include_attachments->setChecked(true);
    // So does the JSON Lines file, which the summary names after the format.
    EXPECT_FALSE(options().applied_export_plan->jsonl);
    panel->jsonl->setChecked(true);
    panel->apply_btn->click();
    EXPECT_TRUE(options().applied_export_plan->jsonl);
    EXPECT_EQ(page->selected_conversation_label->text().section(QLatin1Char('\n'), -1),
              QStringLiteral("Attachments included \u2022 PDF + HTML + CSV \u2022 JSON Lines file"));
    panel->jsonl->setChecked(false);
    panel->apply_btn->click();

    // "~" in the destination is the home folder; an empty field is the current folder.
    panel->destination->setText(QStringLiteral("~/Somewhere"));
    panel->apply_btn->click();
    EXPECT_EQ(options().applied_export_plan->destination, home.file(QStringLiteral("Somewhere")));
    panel->destination->clear();
    panel->apply_btn->click();
    EXPECT_EQ(options().applied_export_plan->destination, QStringLiteral("."));
}

// Shows that reading a conversation runs in a job off the window, that a newer selection wins over
// a read still running, and that Apply reuses messages already read.
TEST_F(ExportOptionsTest, SelectingReadsTheConversationOnceAwayFromTheWindow) {
    // Every read of a conversation passes the probe once; the first one is held until released.
    std::atomic<int> reads{0};
    // Gate keyed to the job's status text: its probe blocks the first matching read until release
    // is called, and sets reached when it gets there.
    test::StatusGate gate(QStringLiteral("Reading the conversation's messages"));
    // Wraps the gate's probe so that each read is counted before it may be held.
    live.probes.read = [&reads, held = gate.probe()](const QString& text) {
        ++reads;
        held(text);
    };
    // Finds the list row whose UserRole data is the chat id, or -1 when the conversation is not
    // listed.
    const auto row_of = [&](qint64 chat_id) {
        for (int row = 0; row < page->conversation_list->count(); ++row) {
            if (page->conversation_list->item(row)->data(Qt::UserRole).toLongLong() == chat_id) {
                return row;
            }
        }
        return -1;
    };

    // The window answers while the job reads: the conversation is shown, nothing is counted yet, and
    // an "Apply Options" pressed now waits for the read.
    page->conversation_list->setCurrentRow(row_of(backup.group_chat));
    ASSERT_TRUE(test::wait_until([&] { return gate.reached.load(); }));
    EXPECT_TRUE(page->selected_conversation_label->text().startsWith(QStringLiteral("Project Group\n")));
    EXPECT_FALSE(options().applied_export_plan);
    EXPECT_FALSE(options().selected_messages);
    EXPECT_TRUE(panel->impact_card->isHidden());
    // Until the read finishes the activity lists stay empty apart from "All Years".
    EXPECT_EQ(entries(panel->activity_year), QStringList{QStringLiteral("All Years")});

    // Another conversation before the read ends: the held read's result is not used, and the newer
    // selection is read once it has ended. An option changed and applied meanwhile counts then.
    page->conversation_list->setCurrentRow(row_of(backup.code_chat));
    // Turning on the incoming-only filter and pressing Apply while the first read is still held
    // yields no plan yet; the filter takes effect when the code chat's read completes.
    panel->direction_picker->setChecked(true);
    choose(panel->direction, QStringLiteral("Incoming only"));
    panel->apply_btn->click();
    EXPECT_FALSE(options().applied_export_plan);
    // Freeing the held group-chat read lets it finish; its result is dropped and the code chat is
    // read next. Of its 2 messages 1 is incoming, so the plan counts 1.
    gate.release.release();
    // Waits, for at most 30000 ms, until the job is idle and the code chat's messages are stored.
    ASSERT_TRUE(test::wait_until(
        [&] { return !test::job(*window, "conversationReadJob").busy() && options().selected_messages; },
        30000));
    // Two reads in all: the discarded group-chat read and the code-chat read.
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(options().selected_messages->size(), 2U);
    ASSERT_TRUE(options().applied_export_plan);
    EXPECT_EQ(options().applied_export_plan->conversation_id, backup.code_chat);
    EXPECT_EQ(options().applied_export_plan->filtered_count, 1);
    EXPECT_FALSE(options().export_options_dirty);
    EXPECT_EQ(entries(panel->activity_year),
              (QStringList{QStringLiteral("All Years"), QStringLiteral("2024 \u2014 2 messages")}));
    EXPECT_EQ(window->status->text(), QStringLiteral("Options applied: 1 messages will be exported."));

    // "Apply Options" filters what was read: no further read.
    choose(panel->direction, QStringLiteral("All messages"));
    panel->apply_btn->click();
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(options().applied_export_plan->filtered_count, 2);
    EXPECT_FALSE(options().export_options_dirty);

    // A read that fails is reported, for the conversation it was started for.
    ASSERT_TRUE(QFile::remove(window->session().dataset()->sms_db_path()));
    page->conversation_list->setCurrentRow(row_of(backup.group_chat));
    // Events are pumped after the job goes idle so the failure box and status text appear before
    // they are checked.
    ASSERT_TRUE(test::wait_until([&] { return !test::job(*window, "conversationReadJob").busy(); }, 30000));
    test::pump(20);
    EXPECT_EQ(box_titles().back(), QStringLiteral("Could not apply export options"));
    EXPECT_EQ(window->status->text(), QStringLiteral("Could not apply export options."));
    // The failed read leaves no plan for the group chat.
    EXPECT_FALSE(options().applied_export_plan);
}

// Walks through each control the plan depends on and checks that changing it sets the dirty flag,
// marks the Apply button and disables export.
TEST_F(ExportOptionsTest, EveryListedChangeMarksTheOptionsChanged) {
    select(backup.group_chat);
    // One change per case; prepare puts the panel into a state where that change is possible
    // before the apply that starts the case.
    struct Case {
        const char* name;
        std::function<void()> prepare; // before the apply that starts the case
        std::function<void()> change;
    };
    // The lambdas capture the panel pointer by value, so they do not depend on the fixture member
    // once the list is built.
    ExportOptionsPanel* p = panel;
    const auto nothing = [] {};
    // Month, day and the time limit only mean something once a day is chosen, so those cases first
    // pick March 5.
    const auto with_day = [this] { choose_march_fifth(); };
    // Cases are not reset between runs: each change stays in place and the next case applies on
    // top of it. That is why the package case first re-checks attachments, which the first case
    // turned off and which disables the package checkbox.
    const std::vector<Case> cases{
        {"include attachments", nothing, [p] { p->include_attachments->toggle(); }},
        {"date range", nothing, [p] { p->date_filter->toggle(); }},
        {"attachment package", [p] { p->include_attachments->setChecked(true); },
         [p] { p->attachment_package->toggle(); }},
        {"date picker", nothing, [p] { p->date_picker->toggle(); }},
        {"direction picker", nothing, [p] { p->direction_picker->toggle(); }},
        {"participant picker", nothing, [p] { p->participant_picker->toggle(); }},
        {"keyword picker", nothing, [p] { p->keyword_picker->toggle(); }},
        {"attachment picker", nothing, [p] { p->attachment_picker->toggle(); }},
        {"HEIC pictures", nothing, [p] { p->heic_pictures->toggle(); }},
        {"reactions, replies and edits", nothing, [p] { p->message_relations->toggle(); }},
        {"JSON Lines file", nothing, [p] { p->jsonl->toggle(); }},
        {"time limit", with_day, [p] { p->time_filter->toggle(); }},
        {"from date", nothing, [p] { p->date_from->setDate(QDate(2010, 2, 3)); }},
        {"to date", nothing, [p] { p->date_to->setDate(QDate(2030, 2, 3)); }},
        {"format", nothing, [p] { p->format->setCurrentText(QStringLiteral("HTML only")); }},
        {"year", [p] { p->date_picker->setChecked(true); },
         [p] { p->activity_year->setCurrentIndex(p->activity_year->currentIndex() == 1 ? 2 : 1); }},
        {"month", with_day, [p] { p->activity_month->setCurrentIndex(2); }},
        {"day", with_day, [p] { p->activity_day->setCurrentIndex(2); }},
        {"from time", nothing, [p] { p->time_from->setTime(QTime(8, 30)); }},
        {"to time", nothing, [p] { p->time_to->setTime(QTime(17, 30)); }},
        {"direction", nothing, [p] { p->direction->setCurrentIndex(2); }},
        {"participant", nothing, [p] { p->participant->setCurrentIndex(2); }},
        {"keyword", nothing, [p] { p->keyword->setText(QStringLiteral("plans")); }},
        {"match mode", nothing, [p] { p->keyword_mode->setCurrentIndex(1); }},
        {"attachment kind", nothing, [p] { p->attachment_kind->setCurrentIndex(3); }},
        {"context", nothing, [p] { p->context->setValue(4); }},
        {"destination", nothing,
         [p] { p->destination->setText(p->destination->text() + QStringLiteral("2")); }},
    };
    // Each case applies first so it starts clean, then changes one control.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        panel->apply_btn->click();
        // Apply can be refused with a message box, for example for an inverted date range; the
        // 2030 To date keeps the range in order after the 2010 From date.
        if (!dialogs.messages().empty()) {
            FAIL() << "apply refused: " << dialogs.messages().back().text.toStdString();
        }
        // A clean start: not dirty and exportable, so the checks after the change prove the change
        // alone did it.
        ASSERT_FALSE(options().export_options_dirty);
        ASSERT_TRUE(panel->export_btn->isEnabled());
        c.change();
        EXPECT_TRUE(options().export_options_dirty);
        EXPECT_TRUE(panel->apply_btn->isEnabled());
        // The bullet on the Apply button is the visible dirty mark, and export stays off until the
        // next apply.
        EXPECT_EQ(panel->apply_btn->text(), QStringLiteral("Apply Options \u2022"));
        EXPECT_FALSE(panel->export_btn->isEnabled());
        EXPECT_EQ(window->status->text(), CHANGED);
    }

    // Opening and closing the advanced panel changes nothing that the plan holds.
    panel->apply_btn->click();
    ASSERT_FALSE(options().export_options_dirty);
    // The toggle only shows or hides the advanced panel and flips its arrow; the plan and the
    // dirty flag stay as they were.
    panel->advanced_toggle->click();
    EXPECT_FALSE(panel->advanced_panel->isHidden());
    EXPECT_EQ(panel->advanced_toggle->text(), QStringLiteral("Advanced Filters  \u25b2"));
    panel->advanced_toggle->click();
    EXPECT_TRUE(panel->advanced_panel->isHidden());
    EXPECT_EQ(panel->advanced_toggle->text(), QStringLiteral("Advanced Filters  \u25bc"));
    EXPECT_FALSE(options().export_options_dirty);
    EXPECT_TRUE(panel->export_btn->isEnabled());

    // Features outside the panel (the attachment review) mark with their own words.
    options().mark_export_options_changed(
        QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));
    EXPECT_TRUE(options().export_options_dirty);
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Attachment choices changed \u2014 click Apply Options before exporting."));
}

// Maps each combination of pickers and controls to the FilterOptions the panel derives and to the
// number of group-chat messages the apply then counts.
TEST_F(ExportOptionsTest, PickerStatesGiveTheFilterOptions) {
    select(backup.group_chat);
    struct Case {
        const char* name;
        std::function<void()> set;
        // expect edits a default FilterOptions with only the fields that should differ; count is
        // the message total the apply should report.
        std::function<void(FilterOptions&)> expect; // changes from the default options
        int count;
    };
    ExportOptionsPanel* p = panel;
    // The participant list shows a name with the handle, while the filter option carries the
    // handle alone.
    const QString grace = QStringLiteral("Grace Hopper (+15550001111)");
    const std::vector<Case> cases{
        {"nothing", [] {}, [](FilterOptions&) {}, GROUP_MESSAGES},
        {"year",
         [&] {
             p->date_picker->setChecked(true);
             choose(p->activity_year, QStringLiteral("2024 \u2014 5 messages"));
         },
         [](FilterOptions& o) { o.activity_year = 2024; }, 5},
        {"month",
         [&] {
             p->date_picker->setChecked(true);
             choose(p->activity_year, QStringLiteral("2024 \u2014 5 messages"));
             choose(p->activity_month, QStringLiteral("March \u2014 4 messages"));
         },
         [](FilterOptions& o) {
             o.activity_year = 2024;
             o.activity_month = 3;
         },
         4},
        {"day", [&] { choose_march_fifth(); },
         [](FilterOptions& o) {
             o.activity_year = 2024;
             o.activity_month = 3;
             o.activity_date = QDate(2024, 3, 5);
         },
         3},
        {"time of day",
         [&] {
             choose_march_fifth();
             p->time_filter->setChecked(true);
             p->time_from->setTime(QTime(9, 0));
             p->time_to->setTime(QTime(15, 0));
         },
         [](FilterOptions& o) {
             o.activity_year = 2024;
             o.activity_month = 3;
             o.activity_date = QDate(2024, 3, 5);
             o.time_from = QTime(9, 0);
             o.time_to = QTime(15, 0);
         },
         2},
        {"times dropped with all days",
         [&] {
             choose_march_fifth();
             p->time_filter->setChecked(true);
             p->activity_day->setCurrentIndex(0);
         },
         [](FilterOptions& o) {
             o.activity_year = 2024;
             o.activity_month = 3;
         },
         4},
        {"date picker off drops the year",
         [&] {
             choose_march_fifth();
             p->date_picker->setChecked(false);
         },
         [](FilterOptions&) {}, GROUP_MESSAGES},
        {"outgoing",
         [&] {
             p->direction_picker->setChecked(true);
             choose(p->direction, QStringLiteral("Outgoing only"));
         },
         [](FilterOptions& o) { o.direction = QStringLiteral("outgoing"); }, 2},
        {"incoming",
         [&] {
             p->direction_picker->setChecked(true);
             choose(p->direction, QStringLiteral("Incoming only"));
         },
         [](FilterOptions& o) { o.direction = QStringLiteral("incoming"); }, 5},
        {"direction without its picker", [&] { choose(p->direction, QStringLiteral("Outgoing only")); },
         [](FilterOptions&) {}, GROUP_MESSAGES},
        {"participant",
         [&] {
             p->participant_picker->setChecked(true);
             choose(p->participant, grace);
         },
         [](FilterOptions& o) { o.participant = QStringLiteral("+15550001111"); }, 3},
        {"me",
         [&] {
             p->participant_picker->setChecked(true);
             choose(p->participant, QStringLiteral("Me (outgoing)"));
         },
         [](FilterOptions& o) { o.participant = QStringLiteral("__ME__"); }, 2},
        {"keyword phrase",
         [&] {
             p->keyword_picker->setChecked(true);
             p->keyword->setText(QStringLiteral("  plans  "));
         },
         [](FilterOptions& o) { o.keyword = QStringLiteral("plans"); }, 1},
        {"all words with context",
         [&] {
             p->keyword_picker->setChecked(true);
             p->keyword->setText(QStringLiteral("dinner tonight"));
             choose(p->keyword_mode, QStringLiteral("All words"));
             p->context->setValue(1);
         },
         [](FilterOptions& o) {
             o.keyword = QStringLiteral("dinner tonight");
             o.keyword_mode = QStringLiteral("all");
             o.context = 1;
         },
         3},
        {"keyword without its picker",
         [&] {
             p->keyword->setText(QStringLiteral("plans"));
             choose(p->keyword_mode, QStringLiteral("Any word"));
             p->context->setValue(3);
         },
         [](FilterOptions& o) { o.keyword_mode = QStringLiteral("any"); }, GROUP_MESSAGES},
        {"context without keyword",
         [&] {
             p->keyword_picker->setChecked(true);
             p->keyword->setText(QStringLiteral("   "));
             p->context->setValue(5);
         },
         [](FilterOptions&) {}, GROUP_MESSAGES},
        {"images",
         [&] {
             p->attachment_picker->setChecked(true);
             choose(p->attachment_kind, QStringLiteral("Images"));
         },
         [](FilterOptions& o) { o.attachment_filter = QStringLiteral("image"); }, 1},
        {"with attachments",
         [&] {
             p->attachment_picker->setChecked(true);
             choose(p->attachment_kind, QStringLiteral("With attachments"));
         },
         [](FilterOptions& o) { o.attachment_filter = QStringLiteral("with"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from cleared options, so unlike the change test above no case depends
        // on the one before.
        options().clear_export_options();
        c.set();
        FilterOptions expected;
        c.expect(expected);
        // Reads the options from the panel without applying them; the apply further down checks
        // the count and the plan.
        const FilterOptions actual = options()._current_filter_options();
        EXPECT_EQ(actual.activity_year, expected.activity_year);
        EXPECT_EQ(actual.activity_month, expected.activity_month);
        EXPECT_EQ(actual.activity_date, expected.activity_date);
        EXPECT_EQ(actual.time_from, expected.time_from);
        EXPECT_EQ(actual.time_to, expected.time_to);
        EXPECT_EQ(actual.direction, expected.direction);
        EXPECT_EQ(actual.participant, expected.participant);
        EXPECT_EQ(actual.keyword, expected.keyword);
        EXPECT_EQ(actual.keyword_mode, expected.keyword_mode);
        EXPECT_EQ(actual.attachment_filter, expected.attachment_filter);
        EXPECT_EQ(actual.context, expected.context);

        // Apply counts through the message filter and says whether advanced filters are in force.
        panel->apply_btn->click();
        EXPECT_EQ(window->status->text(),
                  QStringLiteral("Options applied: %1 messages will be exported.").arg(c.count));
        // Only year, participant, keyword, direction and attachment kind make advanced filters
        // active; time and context alone never do, since they come only with a day or a keyword.
        const bool active = expected.activity_year || expected.participant.size() > 0 ||
                            expected.keyword.size() > 0 || expected.direction != QLatin1String("all") ||
                            expected.attachment_filter != QLatin1String("all");
        EXPECT_EQ(options()._advanced_filters_active(), active);
        // While advanced filters are active the summary ends with a bullet and "Advanced filters
        // active".
        EXPECT_EQ(page->selected_conversation_label->text().endsWith(
                      QStringLiteral(" \u2022 Advanced filters active")),
                  active);
        ASSERT_TRUE(options().applied_export_plan);
        EXPECT_EQ(options().applied_export_plan->filtered_count, c.count);
        EXPECT_EQ(options().applied_export_plan->filter_options.keyword, expected.keyword);
    }

    // Closing the panel leaves its filters in force.
    options().clear_export_options();
    panel->advanced_toggle->setChecked(true);
    panel->direction_picker->setChecked(true);
    choose(panel->direction, QStringLiteral("Outgoing only"));
    panel->advanced_toggle->setChecked(false);
    panel->apply_btn->click();
    EXPECT_EQ(options().applied_export_plan->filter_options.direction, QStringLiteral("outgoing"));
    EXPECT_TRUE(
        page->selected_conversation_label->text().endsWith(QStringLiteral("Advanced filters active")));
}

// Shows how the activity and participant lists are built from the selected conversation and how
// year, month and day narrow one another.
TEST_F(ExportOptionsTest, ActivityListsFollowTheConversation) {
    select(backup.group_chat);
    // Years come newest first, each with its message count, and the item data holds the year as a
    // number.
    EXPECT_EQ(
        entries(panel->activity_year),
        (QStringList{QStringLiteral("All Years"), QStringLiteral("2024 \u2014 5 messages"),
                     QStringLiteral("2023 \u2014 1 messages"), QStringLiteral("2019 \u2014 1 messages")}));
    EXPECT_EQ(panel->activity_year->itemData(1).toInt(), 2024);
    // Month and day stay disabled until a year, then a month, is chosen.
    EXPECT_FALSE(panel->activity_month->isEnabled());
    EXPECT_FALSE(panel->activity_day->isEnabled());
    // The participant list starts with all senders and "Me (outgoing)", then each other handle,
    // with a name where the backup has one.
    EXPECT_EQ(
        entries(panel->participant),
        (QStringList{QStringLiteral("All senders"), QStringLiteral("Me (outgoing)"),
                     QStringLiteral("Grace Hopper (+15550001111)"), QStringLiteral("alice@example.com")}));

    panel->date_picker->setChecked(true);
    EXPECT_FALSE(panel->date_section->isHidden());
    choose(panel->activity_year, QStringLiteral("2024 \u2014 5 messages"));
    EXPECT_TRUE(panel->activity_month->isEnabled());
    EXPECT_EQ(entries(panel->activity_month),
              (QStringList{QStringLiteral("All Months"), QStringLiteral("March \u2014 4 messages"),
                           QStringLiteral("April \u2014 1 messages")}));
    // Month item data is the month number, so April is 4; day item data is the QDate.
    EXPECT_EQ(panel->activity_month->itemData(2).toInt(), 4);
    EXPECT_FALSE(panel->activity_day->isEnabled());
    choose(panel->activity_month, QStringLiteral("March \u2014 4 messages"));
    EXPECT_TRUE(panel->activity_day->isEnabled());
    EXPECT_EQ(entries(panel->activity_day),
              (QStringList{QStringLiteral("All active days"), QStringLiteral("Mar 5, 2024 \u2014 3 messages"),
                           QStringLiteral("Mar 7, 2024 \u2014 1 messages")}));
    EXPECT_EQ(panel->activity_day->itemData(1).toDate(), QDate(2024, 3, 5));
    // The time row stays hidden until a single day is chosen.
    EXPECT_TRUE(panel->time_row->isHidden());

    // The time row appears with a day; its edits follow "Limit to specific time".
    choose(panel->activity_day, QStringLiteral("Mar 5, 2024 \u2014 3 messages"));
    EXPECT_FALSE(panel->time_row->isHidden());
    EXPECT_FALSE(panel->time_from->isEnabled());
    EXPECT_EQ(panel->time_from->time(), QTime(0, 0, 0));
    EXPECT_EQ(panel->time_to->time(), QTime(23, 59, 59));
    EXPECT_EQ(panel->time_from->text(), QStringLiteral("12:00 AM"));
    EXPECT_EQ(panel->time_to->text(), QStringLiteral("11:59 PM"));
    panel->time_filter->setChecked(true);
    EXPECT_TRUE(panel->time_from->isEnabled());
    EXPECT_TRUE(panel->time_to->isEnabled());
    // Going back to all days hides the row and unchecks the time limit as well, so no stale times
    // stay in force.
    choose(panel->activity_day, QStringLiteral("All active days"));
    EXPECT_TRUE(panel->time_row->isHidden());
    EXPECT_FALSE(panel->time_filter->isChecked());
    EXPECT_FALSE(panel->time_from->isEnabled());

    // Choosing another year rebuilds the months and empties the days.
    choose(panel->activity_year, QStringLiteral("2019 \u2014 1 messages"));
    EXPECT_EQ(entries(panel->activity_month),
              (QStringList{QStringLiteral("All Months"), QStringLiteral("June \u2014 1 messages")}));
    EXPECT_EQ(entries(panel->activity_day), QStringList{QStringLiteral("All active days")});
    EXPECT_FALSE(panel->activity_day->isEnabled());

    // Another conversation: its own lists; the pickers stay as they were.
    panel->keyword_picker->setChecked(true);
    select(backup.code_chat);
    EXPECT_EQ(entries(panel->activity_year),
              (QStringList{QStringLiteral("All Years"), QStringLiteral("2024 \u2014 2 messages")}));
    EXPECT_EQ(entries(panel->activity_month), QStringList{QStringLiteral("All Months")});
    EXPECT_FALSE(panel->activity_month->isEnabled());
    EXPECT_EQ(entries(panel->participant),
              (QStringList{QStringLiteral("All senders"), QStringLiteral("Me (outgoing)"),
                           QStringLiteral("+15559876543")}));
    EXPECT_TRUE(panel->date_picker->isChecked());
    EXPECT_TRUE(panel->keyword_picker->isChecked());
    EXPECT_FALSE(options().export_options_dirty);
}

// Shows the two ways of limiting dates: the custom From/To range and the advanced year/month/day.
// Turning one on switches the other off.
TEST_F(ExportOptionsTest, DateRangeAndAdvancedDatesExcludeEachOther) {
    select(backup.group_chat);
    panel->date_filter->setChecked(true);
    EXPECT_FALSE(panel->date_from_row->isHidden());
    EXPECT_TRUE(panel->date_from_row->isEnabled());

    // Moving From past To moves To along; Apply then counts that one day.
    panel->date_to->setDate(QDate(2024, 1, 1));
    panel->date_from->setDate(QDate(2024, 3, 5));
    EXPECT_EQ(panel->date_to->date(), QDate(2024, 3, 5));
    EXPECT_EQ(window->status->text(), CHANGED);
    panel->apply_btn->click();
    EXPECT_EQ(window->status->text(), QStringLiteral("Options applied: 3 messages will be exported."));
    // A dated summary line reads "3 of 7 messages" followed by the range in ISO form.
    EXPECT_TRUE(page->selected_conversation_label->text().contains(
        QStringLiteral("\n3 of 7 messages \u2022 2024-03-05 to 2024-03-05\n")))
        << page->selected_conversation_label->text().toStdString();
    EXPECT_EQ(options().applied_export_plan->date_from, QDate(2024, 3, 5));
    EXPECT_EQ(options().applied_export_plan->date_to, QDate(2024, 3, 5));
    // And To before From moves From back.
    panel->date_to->setDate(QDate(2024, 2, 1));
    EXPECT_EQ(panel->date_from->date(), QDate(2024, 2, 1));

    // An advanced year switches the range off.
    panel->date_picker->setChecked(true);
    choose(panel->activity_year, QStringLiteral("2024 \u2014 5 messages"));
    EXPECT_FALSE(panel->date_filter->isChecked());
    EXPECT_TRUE(panel->date_from_row->isHidden());
    EXPECT_FALSE(panel->date_from_row->isEnabled());
    EXPECT_EQ(window->status->text(), CHANGED);
    // The range on again clears the advanced dates.
    panel->date_filter->setChecked(true);
    EXPECT_EQ(panel->activity_year->currentIndex(), 0);
    EXPECT_FALSE(panel->activity_month->isEnabled());
    EXPECT_FALSE(panel->activity_day->isEnabled());
    EXPECT_TRUE(panel->date_picker->isChecked());

    // Without a conversation the status line tells why the range went.
    window->loading->_invalidate_loaded_dataset(QString());
    panel->date_picker->setChecked(true);
    // An item is added by hand because the lists left from the dropped conversation are what a
    // user could still pick.
    panel->activity_year->addItem(QStringLiteral("2024"), 2024); // lists of the dropped conversation
    panel->activity_year->setCurrentIndex(panel->activity_year->count() - 1);
    EXPECT_EQ(window->status->text(),
              QStringLiteral(
                  "Custom date range turned off because an Advanced Year / Month / Day filter is active."));
}

// Shows that an inverted date range is refused with a message, that export still asks for an
// apply, and that an earlier good plan survives a refused apply.
TEST_F(ExportOptionsTest, AnInvertedDateRangeIsRefusedAndKeepsTheOldPlan) {
    // Dates set while the range is off are not kept in order.
    panel->date_from->setDate(QDate(2024, 5, 1));
    panel->date_to->setDate(QDate(2024, 1, 1));
    panel->date_filter->setChecked(true);
    ASSERT_EQ(panel->date_from->date(), QDate(2024, 5, 1));

    // Selecting applies at once: refused, no plan; "Export Conversation" answers with the reminder.
    select(backup.group_chat);
    ASSERT_EQ(box_titles(), QStringList{QStringLiteral("Invalid date range")});
    EXPECT_EQ(dialogs.messages().back().text,
              QStringLiteral("The From date must be on or before the To date."));
    EXPECT_FALSE(options().applied_export_plan);
    EXPECT_TRUE(panel->export_btn->isEnabled());
    panel->export_btn->click();
    EXPECT_EQ(box_titles().back(), QStringLiteral("Apply export options"));
    EXPECT_FALSE(test::job(*window, "exportJob").busy());

    // Fixed and applied, the plan is there; inverting again keeps it and the dirty mark.
    panel->date_from->setDate(QDate(2024, 1, 1));
    panel->apply_btn->click();
    ASSERT_TRUE(options().applied_export_plan);
    EXPECT_FALSE(options().export_options_dirty);
    {
        // The blocker stops the date edit's signals, so From is not pushed into order and nothing
        // is marked; the next line marks by hand.
        const QSignalBlocker blocker(panel->date_from); // as if the range had been off meanwhile
        panel->date_from->setDate(QDate(2024, 6, 1));
    }
    options().mark_export_options_changed();
    // The refused apply keeps the earlier plan, From 2024-01-01, and the options stay dirty.
    panel->apply_btn->click();
    EXPECT_EQ(box_titles().back(), QStringLiteral("Invalid date range"));
    ASSERT_TRUE(options().applied_export_plan);
    EXPECT_EQ(options().applied_export_plan->date_from, QDate(2024, 1, 1));
    EXPECT_TRUE(options().export_options_dirty);
}

// Shows how the attachment checkboxes depend on "Include attachments", and what clearing the
// options resets and what it leaves alone.
TEST_F(ExportOptionsTest, AttachmentsToggleAndClearOptions) {
    // Turning attachments off unchecks and disables the package, but only disables HEIC and keeps
    // its check.
    panel->include_attachments->setChecked(false);
    EXPECT_FALSE(panel->attachment_package->isChecked());
    EXPECT_FALSE(panel->attachment_package->isEnabled());
    EXPECT_FALSE(panel->heic_pictures->isEnabled());
    EXPECT_TRUE(panel->heic_pictures->isChecked()) << "kept for when attachments come back";
    // Turning attachments back on enables both again, yet the package stays unchecked.
    panel->include_attachments->setChecked(true);
    EXPECT_TRUE(panel->attachment_package->isEnabled());
    EXPECT_FALSE(panel->attachment_package->isChecked());
    EXPECT_TRUE(panel->heic_pictures->isEnabled());

    // Change everything, then clear without a conversation.
    panel->heic_pictures->setChecked(false);
    panel->message_relations->setChecked(false);
    panel->jsonl->setChecked(true);
    panel->include_attachments->setChecked(false);
    panel->date_filter->setChecked(true);
    panel->advanced_toggle->setChecked(true);
    for (QCheckBox* picker : {panel->date_picker, panel->direction_picker, panel->participant_picker,
                              panel->keyword_picker, panel->attachment_picker}) {
        picker->setChecked(true);
    }
    panel->direction->setCurrentIndex(2);
    panel->participant->setCurrentIndex(1);
    panel->keyword->setText(QStringLiteral("plans"));
    panel->keyword_mode->setCurrentIndex(2);
    panel->context->setValue(7);
    panel->attachment_kind->setCurrentIndex(4);
    panel->format->setCurrentText(QStringLiteral("CSV only"));
    panel->destination->setText(QStringLiteral("/kept/here"));

    // Clearing restores every option default, including the five pickers, their hidden sections,
    // the list indexes, keyword, context and time limit. The destination and whether the advanced
    // panel is open are kept.
    options().clear_export_options();
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Options cleared. Select a conversation, then apply options."));
    EXPECT_TRUE(panel->include_attachments->isChecked());
    EXPECT_TRUE(panel->attachment_package->isChecked());
    EXPECT_TRUE(panel->attachment_package->isEnabled());
    EXPECT_TRUE(panel->heic_pictures->isChecked());
    EXPECT_TRUE(panel->heic_pictures->isEnabled());
    EXPECT_TRUE(panel->message_relations->isChecked());
    EXPECT_FALSE(panel->jsonl->isChecked());
    EXPECT_FALSE(panel->date_filter->isChecked());
    EXPECT_TRUE(panel->date_from_row->isHidden());
    for (QCheckBox* picker : {panel->date_picker, panel->direction_picker, panel->participant_picker,
                              panel->keyword_picker, panel->attachment_picker}) {
        EXPECT_FALSE(picker->isChecked()) << picker->text().toStdString();
    }
    for (QWidget* shown : {panel->date_section, panel->direction_section, panel->participant_section,
                           panel->keyword_section, panel->attachment_section}) {
        EXPECT_TRUE(shown->isHidden());
    }
    for (QComboBox* list :
         {panel->activity_year, panel->activity_month, panel->activity_day, panel->direction,
          panel->participant, panel->keyword_mode, panel->attachment_kind}) {
        EXPECT_EQ(list->currentIndex(), 0);
    }
    EXPECT_EQ(panel->keyword->text(), QString());
    EXPECT_EQ(panel->context->value(), 0);
    EXPECT_FALSE(panel->time_filter->isChecked());
    EXPECT_TRUE(panel->time_row->isHidden());
    EXPECT_EQ(panel->format->currentText(), QStringLiteral("PDF + HTML + CSV"));
    EXPECT_EQ(panel->destination->text(), QStringLiteral("/kept/here"));
    EXPECT_FALSE(panel->advanced_panel->isHidden()); // the panel itself stays open

    // With a conversation, clearing marks the options changed.
    select(backup.group_chat);
    ASSERT_FALSE(options().export_options_dirty);
    panel->clear_btn->click();
    EXPECT_TRUE(options().export_options_dirty);
    EXPECT_EQ(window->status->text(), CHANGED);
}

// Checks that the calendar pop-ups of both date edits take their palette and style sheet from the
// current theme and follow a theme switch.
TEST_F(ExportOptionsTest, CalendarPopUpsFollowTheTheme) {
    QCalendarWidget* calendar = panel->date_from->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->palette().color(QPalette::Base), QColor(QStringLiteral("#ffffff")));
    EXPECT_TRUE(calendar->styleSheet().contains(QStringLiteral("#edf4ff")));
    // Applying the Dark look restyles both pop-ups.
    window->apply_theme(QStringLiteral("Dark"));
    for (QDateEdit* edit : {panel->date_from, panel->date_to}) {
        EXPECT_EQ(edit->calendarWidget()->palette().color(QPalette::Base), QColor(QStringLiteral("#17202d")));
        EXPECT_EQ(edit->calendarWidget()->palette().color(QPalette::Highlight),
                  QColor(QStringLiteral("#3a6da8")));
        EXPECT_TRUE(edit->calendarWidget()->styleSheet().contains(QStringLiteral("#243247")));
    }
    // Switching back to Light restyles the same calendar widget taken before the switch, so the
    // pop-up is restyled, not replaced.
    window->apply_theme(QStringLiteral("Light"));
    EXPECT_EQ(calendar->palette().color(QPalette::Text), QColor(QStringLiteral("#1d2433")));
}

// Dropping the loaded data removes the plan and the dirty mark, disables both buttons and hides
// the impact card.
TEST_F(ExportOptionsTest, DroppingTheListDropsThePlan) {
    select(backup.group_chat);
    ASSERT_TRUE(options().applied_export_plan);
    window->loading->_invalidate_loaded_dataset(QStringLiteral("Backup selection changed."));
    EXPECT_FALSE(options().applied_export_plan);
    EXPECT_FALSE(options().export_options_dirty);
    EXPECT_FALSE(panel->export_btn->isEnabled());
    EXPECT_FALSE(panel->apply_btn->isEnabled());
    EXPECT_TRUE(panel->impact_card->isHidden());
    // Nothing to mark without a conversation.
    panel->format->setCurrentIndex(0);
    EXPECT_FALSE(options().export_options_dirty);
}

} // namespace
} // namespace qb
