/*
 * Drives conversation-list loading on the Export page end to end, against Messages backups written
 * into the test home. It covers the start-up scan, the quiet rules check made on each visit,
 * building, searching and summarising the list, encrypted backups, loads made stale by another
 * selection, cancelled loads, closing during a load, and each rules-check outcome. Each window
 * gets live through test::live_services, so later changes to its rules check or its load probe
 * reach the running window. Tests wait on load_ended and count the job-* directories under
 * workspace_root to prove no load leaves a workspace behind. settle lets the background jobs
 * finish before the window is destroyed.
 */
#include "backup/backup_reader.h"
#include "common/error.h"
#include "compat/rules_config.h"
#include "compat/rules_manifest.h"
#include "compat/rules_update.h"
#include "messages_backup.h"
#include "support/qt_printers.h"
#include "support/scoped_tz.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/core/backup_identity.h"
#include "ui/core/worker.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"
#include "workspace/workspace.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QThread>
#include <QTimeZone>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {
namespace {

using dialogs::ScriptedDialogs;
using test::pump;
using test::UiTest;
using test::wait_until;

// The load button's idle text, and the backup count label's text while the scan is running.
const QString BUILD_LIST = QStringLiteral("Build Conversation List");
const QString CHECKING = QStringLiteral("Checking for local backups...");

// Only status is set; min_app_version and the other fields keep their defaults, which the rules
// outcome cases depend on.
RulesUpdateResult rules_result(const QString& status) {
    RulesUpdateResult result;
    result.status = status;
    return result;
}

// A loopback port that nothing listens on: bound once to learn a free number, then closed again.
quint16 closed_loopback_port() {
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads which
    // one. Closing the socket then leaves nothing listening, so a connection to that port is
    // refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    // sin_port is in network byte order, so it is converted before it is returned.
    return ntohs(address.sin_port);
}

class ConversationLoadingTest : public UiTest {
protected:
    // The services of the windows; a test may swap them while a window runs.
    WindowServices live = test::services();

    // Backups go under Apple/MobileSync/Backup in the test home, where the start-up scan finds
    // them.
    QString backup_folder(const QString& name) const {
        return home.file(QStringLiteral("Apple/MobileSync/Backup/") + name);
    }

    QString make_backup(const QString& name, test::MessagesBackupSpec spec = {}) {
        // When the spec has no valid date, the backup is dated 2024-03-05 15:30 UTC. That is later
        // than the 2020-01-01 given to the other backups in these tests.
        if (!spec.last_backup.isValid()) {
            spec.last_backup = QDateTime(QDate(2024, 3, 5), QTime(15, 30), QTimeZone::utc());
        }
        return test::write_messages_backup(backup_folder(name), spec);
    }

    // A window whose start-up scan has finished; the rules check answers "current" unless a test says
    // otherwise before entering the Export page.
    std::unique_ptr<MainWindow> open_window() {
        // The default check answers "current" with no network, before the window exists, so the
        // first visit's check already uses it.
        live.export_.rules_check = [](const QString&) { return rules_result(QStringLiteral("current")); };
        auto window = std::make_unique<MainWindow>(test::live_services(live));
        // The scan is done once the count label has left its checking text and the scan job is
        // idle. Only then is a backup selected.
        EXPECT_TRUE(wait_until([&] {
            return window->export_page->export_backup_count_label->text() != CHECKING &&
                   !test::job(*window, "backupScanJob").busy();
        }));
        return window;
    }

    // Arrives on the Export page and lets the quiet rules check of the visit finish.
    static void enter_export_page(MainWindow& window) {
        // Index 2 of the stack is the Export page; the workflow tab checks below use the same
        // index.
        window.stack->setCurrentIndex(2);
        // Arriving starts a rules check, and this flag turns true once that check has finished for
        // the visit.
        ASSERT_TRUE(wait_until([&] { return window._rules_check_completed_this_visit; }));
    }

    // Arrives on the Export page and builds the conversation list of the selected backup.
    static void load_list(MainWindow& window) {
        enter_export_page(window);
        window.export_page->load_btn->click();
        ASSERT_TRUE(wait_until([&] { return load_ended(window); }));
    }

    static bool load_ended(const MainWindow& window) {
        // A load requested while the rules check runs is parked in _pending_load_after_rules, so
        // an idle list job alone does not mean the load has ended.
        return !test::job(window, "conversationListJob").busy() && !window.loading->_pending_load_after_rules;
    }

    static QStringList job_workspaces() {
        // Every job workspace is a directory named job-* under workspace_root, so this lists the
        // workspaces that still exist.
        return QDir(workspace_root()).entryList({QStringLiteral("job-*")}, QDir::Dirs);
    }

    static QStringList listed_titles(const MainWindow& window) {
        QStringList titles;
        for (int row = 0; row < window.export_page->conversation_list->count(); ++row) {
            // A row's first line is the conversation title. Later lines hold the message count and
            // date, as the row check in the first test shows.
            titles << window.export_page->conversation_list->item(row)->text().section(QLatin1Char('\n'), 0,
                                                                                       0);
        }
        return titles;
    }

    static void select_conversation(MainWindow& window, const QString& title) {
        QListWidget* list = window.export_page->conversation_list;
        for (int row = 0; row < list->count(); ++row) {
            // A prefix match, so "+1" finds the row titled by a phone number.
            if (list->item(row)->text().startsWith(title)) {
                EXPECT_TRUE(test::select_conversation_row(window, row));
                return;
            }
        }
        // ADD_FAILURE is non-fatal, so the test goes on and shows its later checks too.
        ADD_FAILURE() << "no conversation " << title.toStdString();
    }

    static void settle(MainWindow& window) {
        // The size and scan jobs run in the background and must be idle before the window is
        // destroyed.
        EXPECT_TRUE(wait_until([&] {
            return !test::job(window, "backupSizeJob").busy() && !test::job(window, "backupScanJob").busy();
        }));
        // Runs queued events for 30 so late signals are handled while the window still exists.
        pump(30);
    }

    // A fixed zone keeps the dates shown in the list and summaries stable on any machine.
    test::ScopedTimeZone zone{"America/New_York"};
    ScriptedDialogs dialogs;
    desktop::RecordedDesktop desktop;
};

TEST_F(ConversationLoadingTest, LoadsSearchesAndSummarisesConversations) {
    const QString backup = make_backup(QStringLiteral("plain"));
    // A second backup with its own device name, iOS version and an older date, so that there is
    // another backup row to switch to.
    make_backup(QStringLiteral("other"), {QStringLiteral("Other iPhone"), QStringLiteral("16.0"),
                                          QDateTime(QDate(2020, 1, 1), QTime(12, 0), QTimeZone::utc())});
    auto window = open_window();
    ExportPage& page = *window->export_page;
    // The start-up scan selected the plain backup.
    ASSERT_EQ(window->session().backup()->path, backup);
    enter_export_page(*window);

    // What the export options follow: the conversation shown, and the list going away.
    QStringList shown;
    int dropped = 0;
    // Records each conversation shown, writing "(none)" when the signal carries a null
    // conversation.
    QObject::connect(window->loading, &ConversationLoading::conversation_changed,
                     [&shown](const Conversation* conversation) {
                         shown << (conversation ? conversation->title : QStringLiteral("(none)"));
                     });
    QObject::connect(window->loading, &ConversationLoading::dataset_dropped, [&dropped] { ++dropped; });

    page.load_btn->click();
    // While the list builds, the button shows progress and cannot start a second load.
    EXPECT_EQ(page.load_btn->text(), QStringLiteral("Building Conversation List..."));
    EXPECT_FALSE(page.load_btn->isEnabled());
    EXPECT_FALSE(page.load_activity->isHidden());
    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));

    // The built-in rules version; every rules text below is built from it.
    const int rules = current_rules_info().rules_version;
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Loaded 2 conversations from a verified Messages database (%1 messages).")
                  .arg(test::MESSAGES_IN_SAMPLE));
    // The loaded list is tied to the identity of the backup path it came from.
    EXPECT_EQ(window->session().loaded_backup_identity(), _backup_path_identity(backup));
    EXPECT_EQ(page.load_btn->text(), BUILD_LIST);
    EXPECT_TRUE(page.load_btn->isEnabled());
    EXPECT_TRUE(page.load_activity->isHidden());
    EXPECT_EQ(page.rules_status_label->text(),
              QStringLiteral("QBK Export Rules: v%1 current (built-in)").arg(rules));
    EXPECT_EQ(page.rules_status_label->objectName(), QStringLiteral("stateGood"));
    // Only the start and end of the compatibility line are checked; the middle part is left open.
    EXPECT_TRUE(page.compat_label->text().startsWith(
        QStringLiteral("QBK Export Rules: v%1 current \u2022 iOS 17.4 \u2022 ").arg(rules)))
        << page.compat_label->text().toStdString();
    EXPECT_TRUE(page.compat_label->text().endsWith(QStringLiteral(" \u2022 Contacts: 1 identifiers indexed")))
        << page.compat_label->text().toStdString();
    EXPECT_EQ(window->workflow_tabs->tabToolTip(2),
              QStringLiteral("Conversation list ready \u2014 browse conversations and export"));
    EXPECT_EQ(window->stack->currentIndex(), 2);
    ASSERT_TRUE(window->session().dataset());
    // Exactly one job workspace remains, and it is the loaded dataset's.
    EXPECT_EQ(job_workspaces(), QStringList{QFileInfo(window->session().dataset()->workspace()).fileName()});

    // Newest first, with the contact's name for the number that has one.
    EXPECT_EQ(listed_titles(*window).size(), 2);
    EXPECT_EQ(listed_titles(*window).front(), QStringLiteral("Ada Lovelace"));
    EXPECT_TRUE(
        page.conversation_list->item(0)->text().endsWith(QStringLiteral("3 messages \u2022 2023-03-09")))
        << page.conversation_list->item(0)->text().toStdString();
    EXPECT_EQ(page.conversation_count_label->text(), QStringLiteral("Conversations: 2"));

    // Search: a piece of the number finds the chat its contact's name titles; case and blanks do not matter.
    page.search->setText(QStringLiteral("1234"));
    // "1234" is part of a phone number, and it finds the chat titled with that contact's name.
    EXPECT_EQ(listed_titles(*window), QStringList{QStringLiteral("Ada Lovelace")});
    EXPECT_EQ(page.conversation_count_label->text(), QStringLiteral("Conversations: 1"));
    // Leading and trailing blanks and upper case still match "Lovelace".
    page.search->setText(QStringLiteral("  LOVE "));
    EXPECT_EQ(listed_titles(*window), QStringList{QStringLiteral("Ada Lovelace")});
    page.search->setText(QStringLiteral("no such chat"));
    EXPECT_EQ(page.conversation_list->count(), 0);
    page.search->clear();
    EXPECT_EQ(page.conversation_list->count(), 2);

    // The cached summary: one stored attachment, one path stored twice (referenced by two rows: two to
    // review, one path), one missing.
    select_conversation(*window, QStringLiteral("Ada Lovelace"));
    // The label begins with the title on a line of its own.
    EXPECT_TRUE(page.selected_conversation_label->text().startsWith(QStringLiteral("Ada Lovelace\n")));
    // Selecting applies the export options at once; their summary counts the messages.
    EXPECT_TRUE(page.selected_conversation_label->text().contains(QStringLiteral("\n3 messages\n")))
        << page.selected_conversation_label->text().toStdString();
    // Three attachment states: one available, two rows that share one stored path and so need
    // review, and one unavailable.
    EXPECT_EQ(page.backup_summary_label->text(),
              QStringLiteral(
                  "Backup: Test iPhone (plain) \u2022 Messages found: 3 \u2022 2023-03-08 to 2023-03-09\n"
                  "Attachments: 1 available \u2022 2 need review \u2022 1 unavailable"));
    EXPECT_FALSE(page.review_candidates_btn->isHidden());
    // Two rows that share one path count as a single candidate to review, hence (1).
    EXPECT_EQ(page.review_candidates_btn->text(), QStringLiteral("Review Attachment Candidates (1)"));
    EXPECT_EQ(window->loading->attachment_ambiguities.size(), 1);

    // The "+1" conversation references no attachments, so the review button and the ambiguities
    // are cleared.
    select_conversation(*window, QStringLiteral("+1"));
    EXPECT_TRUE(page.backup_summary_label->text().endsWith(QStringLiteral("\nAttachments: none referenced")))
        << page.backup_summary_label->text().toStdString();
    EXPECT_TRUE(page.review_candidates_btn->isHidden());
    EXPECT_TRUE(window->loading->attachment_ambiguities.isEmpty());
    ASSERT_GE(shown.size(), 2);
    // The last two conversations shown are the two selected above, in that order.
    EXPECT_EQ(shown.mid(shown.size() - 2),
              (QStringList{QStringLiteral("Ada Lovelace"), listed_titles(*window).last()}));
    // Selecting conversations never drops the dataset.
    EXPECT_EQ(dropped, 0);

    // Another backup: the loaded list goes, with its workspace.
    const QString workspace = window->session().dataset()->workspace();
    // Row 1 is the other backup. Choosing it clears the loaded list so that the data of two
    // backups never mix.
    page.backup_list->setCurrentRow(1);
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Backup changed. Previous loaded Messages were cleared to "
                             "prevent mixing data between backups."));
    EXPECT_EQ(page.conversation_list->count(), 0);
    EXPECT_EQ(page.conversation_count_label->text(), QStringLiteral("Conversations: 0"));
    EXPECT_EQ(page.selected_conversation_label->text(),
              QStringLiteral("Select conversation from left window"));
    EXPECT_TRUE(page.review_candidates_btn->isHidden());
    EXPECT_EQ(page.compat_label->text(), QStringLiteral("QBK Export Rules: v%1 current").arg(rules));
    EXPECT_FALSE(window->session().dataset());
    // The dropped list's workspace is deleted from disk.
    EXPECT_FALSE(QFileInfo::exists(workspace));
    EXPECT_TRUE(job_workspaces().isEmpty());
    EXPECT_EQ(dropped, 1);
    // Dropping the list also reports that no conversation is shown.
    EXPECT_EQ(shown.last(), QStringLiteral("(none)"));
    settle(*window);
}

// The real update client runs against a closed port. The load waits for that failed check and then
// uses the built-in rules.
TEST_F(ConversationLoadingTest, WithoutNetworkTheLoadWaitsForTheCheckAndUsesBuiltInRules) {
    make_backup(QStringLiteral("plain"));
    auto window = open_window();
    ExportPage& page = *window->export_page;

    // Nothing listens on this port: the check fails the way it does offline, through the real client.
    const quint16 port = closed_loopback_port();
    // failed proves the check really failed; checks counts how many checks ran.
    std::atomic<bool> failed{false};
    std::atomic<int> checks{0};
    QSemaphore clicked;
    // Runs off the UI thread and counts every call. The semaphore holds each check until the test
    // has clicked the load button.
    live.export_.rules_check = [port, &failed, &checks, &clicked](const QString& version) {
        ++checks;
        // A refused connection fails at once; a real check is still running when the page's own quiet
        // check comes 50 ms later (or that would start a second check that rewrites the status line
        // after the load) and when the user clicks: hold it until the test has clicked.
        if (clicked.tryAcquire(1, 20000)) {
            clicked.release(); // the gate stays open for later checks
        }
        // The real rules config, pointed at the closed port with a 3 s timeout.
        RulesConfig config = rules_config();
        config.loopback_port = port;
        config.timeout = std::chrono::milliseconds(3000);
        // The failure is flagged and rethrown, so the window receives it as a failed check.
        try {
            return check_for_rule_updates(version, config);
        } catch (const Error&) {
            failed = true;
            throw;
        }
    };
    // The gate stops the load at this status. reached shows that the load got there, and release
    // lets it go on, so the test can look at the page mid-load.
    test::StatusGate gate(QStringLiteral("Extracting Messages database..."));
    live.probes.load = gate.probe();

    // "Build Conversation List" right after arriving: the load waits for the check of this visit.
    window->stack->setCurrentIndex(2);
    // Clicked before the visit's check has ended, so the load is parked behind it.
    page.load_btn->click();
    EXPECT_EQ(page.load_btn->text(), QStringLiteral("Waiting for QBK Export Rules..."));
    EXPECT_FALSE(page.load_btn->isEnabled());
    EXPECT_EQ(page.load_activity_text->text(), QStringLiteral("Checking QBK Export Rules..."));
    EXPECT_FALSE(page.load_activity->isHidden());
    // Lets the held check go on to the refused connection.
    clicked.release();
    // The refused check ends while the window is busy, so that it has ended by the time the page's own
    // quiet check comes due: this visit's check is not run again.
    QThread::msleep(300);

    // Up to 20 s, because the check must fail before the load can start.
    ASSERT_TRUE(wait_until([&] { return gate.reached.load(); }, 20000));
    EXPECT_TRUE(failed);
    // The text shown when the online check fails and the built-in rules are used.
    const QString fallback =
        QStringLiteral("QBK Export Rules: Online check unavailable - using built-in rules v%1")
            .arg(current_rules_info().rules_version);
    EXPECT_EQ(page.rules_status_label->text(), fallback);
    EXPECT_EQ(page.rules_status_label->objectName(), QStringLiteral("stateAdvisory"));
    EXPECT_TRUE(page.rules_progress->isHidden());
    // By the time the load reaches the gate, it has left the waiting state.
    EXPECT_EQ(page.load_btn->text(), QStringLiteral("Building Conversation List..."));
    gate.release.release();

    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));
    EXPECT_EQ(page.conversation_list->count(), 2);
    EXPECT_TRUE(window->status->text().startsWith(QStringLiteral("Loaded 2 conversations")))
        << window->status->text().toStdString();
    settle(*window);
    // A single check shows that the page's quiet check was not repeated after the user's click.
    EXPECT_EQ(checks, 1);
}

// The backup is encrypted with "hunter2". Opening it with no password or a wrong one must fail
// cleanly, and only the right password loads it.
TEST_F(ConversationLoadingTest, EncryptedBackupOpensOnlyWithItsPassword) {
    const QString backup =
        make_backup(QStringLiteral("locked"),
                    {QStringLiteral("Locked iPhone"), QStringLiteral("17.4"), {}, QStringLiteral("hunter2")});
    auto window = open_window();
    ExportPage& page = *window->export_page;
    enter_export_page(*window);
    ASSERT_TRUE(page.password->isEnabled());

    // Opens the backup directly and returns the reader's error message, or an empty string if it
    // opens. The dialog must show exactly the reader's sentence.
    const auto engine_sentence = [&backup](const std::optional<QString>& password) {
        try {
            BackupReader reader(backup, password);
        } catch (const Error& error) {
            return error.message();
        }
        return QString();
    };
    struct Case {
        QString typed;
        std::optional<QString> given;
    };
    // An empty password field loads with no password, which is std::nullopt. A typed word is
    // passed to the reader as it is.
    for (const Case& attempt :
         {Case{QString(), std::nullopt}, Case{QStringLiteral("wrong"), QStringLiteral("wrong")}}) {
        const std::size_t before = dialogs.messages().size();
        page.password->setText(attempt.typed);
        page.load_btn->click();
        ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));
        ASSERT_EQ(dialogs.messages().size(), before + 1);
        const dialogs::Message& error = dialogs.messages().back();
        EXPECT_EQ(error.title, QStringLiteral("Could not open backup"));
        const QString expected = engine_sentence(attempt.given);
        // A non-empty sentence proves that the reader really refused this attempt.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(error.text, expected);
        EXPECT_FALSE(error.details.isEmpty());
        EXPECT_EQ(window->status->text(), QStringLiteral("Could not open backup."));
        EXPECT_EQ(page.load_btn->text(), BUILD_LIST);
        EXPECT_TRUE(page.load_btn->isEnabled());
        EXPECT_TRUE(page.load_activity->isHidden());
        // A failed open leaves no job workspace and no dataset.
        EXPECT_TRUE(job_workspaces().isEmpty());
        EXPECT_FALSE(window->session().dataset());
    }

    page.password->setText(QStringLiteral("hunter2"));
    page.load_btn->click();
    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));
    EXPECT_EQ(listed_titles(*window).size(), 2);
    EXPECT_EQ(listed_titles(*window).front(), QStringLiteral("Ada Lovelace"));

    // A rescan selects the backup again and empties the password field; the loaded list keeps the
    // password it was opened with, and the export uses that one.
    page.find_backups_btn->click();
    // Waits for the rescan, which resets the selection and the password field.
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupScanJob").busy(); }));
    EXPECT_TRUE(page.password->text().isEmpty());
    ASSERT_EQ(listed_titles(*window).size(), 2);
    select_conversation(*window, QStringLiteral("+1"));
    ExportOptionsPanel& options = *page.options_panel;
    // The CSV format is chosen and the export goes into Exports in the test home.
    options.format->setCurrentText(QStringLiteral("CSV only"));
    options.destination->setText(home.file(QStringLiteral("Exports")));
    options.apply_btn->click();
    ASSERT_TRUE(options.export_btn->isEnabled());
    options.export_btn->click();
    // The export may take longer than the default wait, so this allows up to 60 s.
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "exportJob").busy(); }, 60000));
    EXPECT_TRUE(window->status->text().startsWith(QStringLiteral("Export complete: ")))
        << window->status->text().toStdString();
    settle(*window);
}

// Both a search that hides the selected row and a fresh load must empty the detail panel and
// forget the attachment choices.
TEST_F(ConversationLoadingTest, ANewListOrASearchClearsTheSelectedConversation) {
    make_backup(QStringLiteral("plain"));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ASSERT_NO_FATAL_FAILURE(load_list(*window));

    // The detail panel's empty state, together with empty ambiguities and choices.
    const auto panel_is_empty = [&] {
        EXPECT_EQ(page.selected_conversation_label->text(),
                  QStringLiteral("Select conversation from left window"));
        EXPECT_EQ(page.backup_summary_label->text(),
                  QStringLiteral("Backup summary appears after you select a conversation."));
        EXPECT_TRUE(page.review_candidates_btn->isHidden());
        EXPECT_TRUE(window->loading->attachment_ambiguities.isEmpty());
        EXPECT_TRUE(window->loading->attachment_candidate_choices.isEmpty());
    };
    // The two changes under test: a search that matches nothing, and a reload.
    const std::function<void()> changes[] = {
        [&] { page.search->setText(QStringLiteral("no such chat")); },
        [&] {
            page.load_btn->click();
            ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));
        },
    };
    for (const auto& change : changes) {
        page.search->clear();
        select_conversation(*window, QStringLiteral("Ada Lovelace"));
        ASSERT_FALSE(page.review_candidates_btn->isHidden());
        // A stored skip choice for the first ambiguity, so that clearing the choices can be seen.
        AttachmentChoice skip;
        skip.skip = true;
        window->loading->attachment_candidate_choices.insert(
            window->loading->attachment_ambiguities.firstKey(), skip);
        change();
        // No row stays current after the change.
        EXPECT_FALSE(page.conversation_list->currentItem());
        panel_is_empty();
    }
    settle(*window);
}

// A backup selected during a load makes that load's result stale, so it is thrown away and its
// workspace removed.
TEST_F(ConversationLoadingTest, SelectingAnotherBackupDuringALoadMakesItsResultStale) {
    make_backup(QStringLiteral("first"));
    make_backup(QStringLiteral("second"), {QStringLiteral("Second iPhone"), QStringLiteral("17.4"),
                                           QDateTime(QDate(2020, 1, 1), QTime(12, 0), QTimeZone::utc())});
    auto window = open_window();
    ExportPage& page = *window->export_page;
    enter_export_page(*window);

    page.load_btn->click();
    // The load is still running when the other backup is chosen.
    ASSERT_TRUE(test::job(*window, "conversationListJob").busy());
    page.backup_list->setCurrentRow(1);
    EXPECT_FALSE(page.load_btn->isEnabled()) << "one load at a time";
    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));

    // The status says the result was replaced and not used.
    EXPECT_EQ(window->status->text(),
              QStringLiteral("A newer backup selection replaced this load. No stale Messages were used."));
    EXPECT_EQ(page.conversation_list->count(), 0);
    EXPECT_FALSE(window->session().dataset());
    EXPECT_TRUE(job_workspaces().isEmpty());
    EXPECT_EQ(page.load_btn->text(), BUILD_LIST);
    EXPECT_TRUE(page.load_btn->isEnabled());
    EXPECT_TRUE(page.load_activity->isHidden());
    settle(*window);
}

// A load cancelled while it is paused at indexing ends with no workspace and no dataset.
TEST_F(ConversationLoadingTest, CancelDuringIndexingLeavesNoWorkspace) {
    make_backup(QStringLiteral("plain"));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    enter_export_page(*window);
    // Parks the load at the indexing status so it can be cancelled there.
    test::StatusGate gate(QStringLiteral("Indexing message details..."));
    live.probes.load = gate.probe();

    page.load_btn->click();
    ASSERT_TRUE(wait_until([&] { return gate.reached.load(); }));
    // The running load already holds its workspace.
    EXPECT_EQ(job_workspaces().size(), 1);
    // The job generation before the cancel; once the cancel is handled it must be higher.
    const quint64 generation = test::job(*window, "conversationListJob").generation();
    // The job's status texts reach both the status line and the load card.
    const QString previous_step = QStringLiteral("Loading conversations...");
    EXPECT_TRUE(wait_until([&] {
        return window->status->text() == previous_step && page.load_activity_text->text() == previous_step;
    })) << window->status->text().toStdString();

    // Delete is refused while the load runs.
    window->backups->delete_selected_backup();
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back().title, QStringLiteral("Backup is in use"));

    // Cancelling switches the status and the load card to their cancelling texts and disables the
    // cancel button.
    page.load_cancel_btn->click();
    EXPECT_EQ(window->status->text(), QStringLiteral("Canceling conversation-list build..."));
    EXPECT_EQ(page.load_activity_text->text(), QStringLiteral("Canceling safely..."));
    EXPECT_FALSE(page.load_cancel_btn->isEnabled());
    // The gate opens only after the cancel request, so the job resumes with the cancel already
    // asked for.
    gate.release.release();
    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));

    EXPECT_EQ(window->status->text(),
              QStringLiteral("Conversation-list build canceled. You can safely try again."));
    EXPECT_TRUE(job_workspaces().isEmpty());
    EXPECT_FALSE(window->session().dataset());
    // The generation moved on, which marks the cancelled run as stale.
    EXPECT_GT(test::job(*window, "conversationListJob").generation(), generation);
    EXPECT_EQ(page.load_btn->text(), BUILD_LIST);
    EXPECT_TRUE(page.load_btn->isEnabled());
    // The cancel button is enabled again for the next load.
    EXPECT_TRUE(page.load_cancel_btn->isEnabled());
    EXPECT_TRUE(page.load_activity->isHidden());
    EXPECT_EQ(page.conversation_list->count(), 0);
    settle(*window);
}

// Closing during a second load cancels it and deletes both workspaces: the loaded list's and the
// running load's.
TEST_F(ConversationLoadingTest, ClosingDuringALoadCancelsItAndRemovesTheWorkspaces) {
    make_backup(QStringLiteral("plain"));
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ASSERT_NO_FATAL_FAILURE(load_list(*window));
    ASSERT_TRUE(window->session().dataset());
    const QString loaded = window->session().dataset()->workspace();

    // A second load parks in the indexing step until it is asked to stop, as a long one would.
    std::atomic<bool> parked{false};
    // The probe loops until the worker thread is asked to stop, or for at most 20 s.
    live.probes.load = [&parked](const QString& text) {
        if (text == QLatin1String("Indexing message details...")) {
            parked = true;
            QElapsedTimer waited;
            waited.start();
            while (!QThread::currentThread()->isInterruptionRequested() && waited.elapsed() < 20000) {
                QThread::msleep(5);
            }
        }
    };
    page.load_btn->click();
    ASSERT_TRUE(wait_until([&] { return parked.load(); }));
    // Two workspaces exist: the loaded list's and the second load's.
    ASSERT_EQ(job_workspaces().size(), 2);

    // The window is shown, so close runs as it would for a visible window.
    window->show();
    // The answer is the text of the close question's accept button.
    dialogs.answer(QStringLiteral("Cancel Operation and Close"));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->session().dataset());
    EXPECT_FALSE(QFileInfo::exists(loaded));
    EXPECT_TRUE(job_workspaces().isEmpty());
    // The wait lets the list job report idle before settle and teardown.
    EXPECT_TRUE(wait_until([&] { return !test::job(*window, "conversationListJob").busy(); }));
    settle(*window);
}

TEST_F(ConversationLoadingTest, BackupWithoutConversationsLoads) {
    // The fifth spec field set to true writes a backup with no conversations, as the zero counts
    // below confirm.
    make_backup(QStringLiteral("empty"),
                {QStringLiteral("Empty iPhone"), QStringLiteral("17.4"), {}, {}, true});
    auto window = open_window();
    ExportPage& page = *window->export_page;
    enter_export_page(*window);
    page.load_btn->click();
    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));
    EXPECT_EQ(window->status->text(),
              QStringLiteral("Loaded 0 conversations from a verified Messages database (0 messages)."));
    // An empty result still counts as a loaded dataset.
    EXPECT_TRUE(window->session().dataset());
    // With nothing listed the rules status decides the compatibility line.
    EXPECT_EQ(page.compat_label->text(),
              QStringLiteral("QBK Export Rules: v%1 current").arg(current_rules_info().rules_version));
    EXPECT_EQ(page.compat_label->objectName(), QStringLiteral("stateGood"));
    settle(*window);
}

// Each rules-check outcome sets the rules line, its style name, the status line and, with nothing
// loaded, the compatibility line.
TEST_F(ConversationLoadingTest, RulesCheckOutcomes) {
    auto window = open_window();
    ExportPage& page = *window->export_page;
    ConversationLoading& loading = *window->loading;
    // The built-in rules version, used in every expected text.
    const int n = current_rules_info().rules_version;
    EXPECT_EQ(page.rules_status_label->text(),
              QStringLiteral("QBK Export Rules: Not checked yet - built-in rules v%1 ready").arg(n));

    struct Case {
        RulesUpdateResult result;
        QString line;
        QString state;
        QString status;
    };
    // An app update is needed and the version is named; the case after it has no version.
    RulesUpdateResult needs_app = rules_result(QStringLiteral("app_update_required"));
    needs_app.min_app_version = QStringLiteral("2.1.0");
    // Without min_app_version the line reads "require Quillbrook a newer version or newer", as the
    // third case checks.
    const Case cases[] = {
        {rules_result(QStringLiteral("updated")),
         QStringLiteral("QBK Export Rules: v%1 updated and signature verified").arg(n),
         QStringLiteral("stateGood"), QStringLiteral("QBK Export Rules v%1 verified and installed.").arg(n)},
        {needs_app,
         QStringLiteral(
             "QBK Export Rules: v%1 remain active. Newer export rules require Quillbrook 2.1.0 or newer.")
             .arg(n),
         QStringLiteral("stateAdvisory"),
         QStringLiteral("A newer Quillbrook version is required for the latest QBK Export Rules; current "
                        "rules remain active.")},
        {rules_result(QStringLiteral("app_update_required")),
         QStringLiteral("QBK Export Rules: v%1 remain active. Newer export rules require Quillbrook a newer "
                        "version or newer.")
             .arg(n),
         QStringLiteral("stateAdvisory"),
         QStringLiteral("A newer Quillbrook version is required for the latest QBK Export Rules; current "
                        "rules remain active.")},
        {rules_result(QStringLiteral("unavailable")),
         QStringLiteral("QBK Export Rules: Online update not published - using built-in rules v%1").arg(n),
         QStringLiteral("stateAdvisory"),
         QStringLiteral("QBK Export Rules: Online update not published - using built-in rules v%1").arg(n)},
        {rules_result(QStringLiteral("current")),
         QStringLiteral("QBK Export Rules: v%1 current (built-in)").arg(n), QStringLiteral("stateGood"),
         QStringLiteral("QBK Export Rules: v%1 current").arg(n)},
    };
    for (const Case& c : cases) {
        // The slot is called directly, so no check thread runs and each case is checked at once.
        loading._rules_check_done(c.result);
        EXPECT_EQ(page.rules_status_label->text(), c.line);
        EXPECT_EQ(page.rules_status_label->objectName(), c.state) << c.line.toStdString();
        EXPECT_EQ(window->status->text(), c.status);
        // Nothing loaded: the compatibility line follows in the same style.
        EXPECT_EQ(page.compat_label->text(), QStringLiteral("QBK Export Rules: v%1 current").arg(n));
        EXPECT_EQ(page.compat_label->objectName(), c.state);
    }
    // A failed check falls back to the built-in rules and still opens no dialog.
    loading._rules_check_failed(QStringLiteral("Could not reach the Quillbrook rules server."));
    EXPECT_EQ(page.rules_status_label->text(),
              QStringLiteral("QBK Export Rules: Online check unavailable - using built-in rules v%1").arg(n));
    EXPECT_TRUE(dialogs.messages().empty()) << "rules outcomes never open a dialog";

    // Every arrival on the page checks again, quietly.
    std::atomic<int> checks{0};
    // Counts the checks made after the window exists, which live makes possible.
    live.export_.rules_check = [&checks](const QString&) {
        ++checks;
        return rules_result(QStringLiteral("current"));
    };
    enter_export_page(*window);
    // Leaving and coming back makes a second visit, so two checks run in total.
    window->stack->setCurrentIndex(0);
    enter_export_page(*window);
    EXPECT_EQ(checks, 2);
    settle(*window);
}

// Texts from the backup appear as they are, placeholders and all.
TEST_F(ConversationLoadingTest, BackupTextsWithPlaceholdersAreShownLiterally) {
    // Had the iOS version gone through QString::arg as a format, its %1 and %L1 would have been
    // replaced. The label must keep them as they are.
    test::MessagesBackupSpec spec;
    spec.ios_version = QStringLiteral("17.4 %1 %L1");
    make_backup(QStringLiteral("plain"), spec);
    auto window = open_window();
    ExportPage& page = *window->export_page;
    enter_export_page(*window);
    page.load_btn->click();
    ASSERT_TRUE(wait_until([&] { return load_ended(*window); }));
    EXPECT_TRUE(page.compat_label->text().startsWith(
        QStringLiteral("QBK Export Rules: v") + QString::number(current_rules_info().rules_version) +
        QStringLiteral(" current \u2022 iOS 17.4 %1 %L1 \u2022 ")))
        << page.compat_label->text().toStdString();
    settle(*window);
}

} // namespace
} // namespace qb
