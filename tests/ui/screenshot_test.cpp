// Pictures of the Export page as a user sees it, with the sample backups loaded, and of its attachment
// review and package verification dialogs, saved as PNG files in the build tree (screenshots/) so that
// anyone can look at them without a phone. Runs under a virtual X server when one is available.
#include "compat/rules_update.h"
#include "direct_backup/device_state.h"
#include "exporter/export_job.h"
#include "minimal_backup/compaction.h"
#include "support/fake_device.h"
#include "support/scoped_tz.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_page.h"
#include "ui/backup_reduction.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/direct_backup_job.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/header_bar.h"
#include "ui/precheck_page.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QWindow>
#include <atomic>
#include <functional>
#include <memory>

namespace qb {
namespace {

using test::pump;
using test::UiTest;
using test::wait_until;

// Runs the sample-backup maker into the folder; returns what it printed. older: a backup of iOS 9.3.6 in
// the older format (Manifest.mbdb).
QString make_sample(const QString& folder, bool encrypted, bool older = false) {
    QProcess maker;
    QStringList arguments{folder};
    if (encrypted) {
        arguments << QStringLiteral("--encrypted");
    }
    if (older) {
        arguments << QStringLiteral("--older-format");
    }
    maker.start(QStringLiteral(QB_SAMPLE_BACKUP_MAKER), arguments);
    EXPECT_TRUE(maker.waitForFinished(120000));
    EXPECT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    return QString::fromUtf8(maker.readAllStandardOutput());
}

// A picture is worth keeping when it shows more than one colour.
bool has_content(const QImage& image) {
    if (image.isNull()) {
        return false;
    }
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first) {
                return true;
            }
        }
    }
    return false;
}

// Exports the selected conversation of the loaded plain backup as HTML with its evidence package, the
// MediaDomain copy chosen for every attachment stored twice; returns the export folder.
QString export_package(MainWindow& window, const QString& destination) {
    const ConversationLoad& data = window.session().dataset()->data();
    const Conversation* conversation =
        window.loading->item_conversation(window.export_page->conversation_list->currentItem());
    EXPECT_NE(conversation, nullptr);
    ExportRequest request;
    request.backup_path = window.session().backup()->path;
    request.ios_version = window.session().backup()->ios_version;
    request.backup = window.session().backup();
    request.sms_db_path = data.sms_db_path;
    request.contact_lookup = std::make_shared<const ContactLookup>(data.contact_lookup);
    request.compatibility_profile = std::make_shared<const CompatibilityProfile>(data.compatibility_profile);
    request.conversation_id = conversation->chat_id;
    request.conversation_title = conversation->title;
    request.format = EXPORT_FORMAT_HTML;
    request.attachment_package = true;
    request.destination = destination;
    for (const AttachmentAmbiguity& ambiguity : window.loading->attachment_ambiguities) {
        for (const AttachmentCandidate& candidate : ambiguity.candidates) {
            if (candidate.domain == QLatin1String("MediaDomain")) {
                request.attachment_choices[ambiguity.relative_path] = AttachmentChoice{false, candidate};
            }
        }
    }
    return run_export_job(request);
}

class ScreenshotTest : public UiTest {
protected:
    void save(QWidget* widget, const QString& name) {
        pump(150); // let layouts settle and the style paint
        const QImage image = widget->grab().toImage();
        EXPECT_TRUE(has_content(image)) << name.toStdString();
        const QString path = QDir(QStringLiteral(QB_SCREENSHOT_DIR)).filePath(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }

    // A shown window on the Export page once the scan has listed this many backups and the rules check
    // (which answers "current": the pictures must not depend on the network) has finished; null when
    // that does not happen.
    std::unique_ptr<MainWindow> open_export_page(int backups) {
        auto window = std::make_unique<MainWindow>(test::live_services(live));
        window->resize(1100, 820);
        window->show();
        if (!wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }) ||
            !wait_until([&] {
                return window->export_page->backup_list->count() == backups &&
                       !test::job(*window, "backupScanJob").busy();
            })) {
            return nullptr;
        }
        window->stack->setCurrentIndex(2);
        if (!wait_until([&] { return window->_rules_check_completed_this_visit; })) {
            return nullptr;
        }
        return window;
    }

    test::ScopedTimeZone zone{"America/New_York"};
    // The windows' services (the rules check answers "current": the pictures must not depend on the
    // network); a test may swap them while a window runs.
    WindowServices live = test::services();
};

TEST_F(ScreenshotTest, ExportPageWithTheSampleBackups) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR)));
    const QString backups = home.file(QStringLiteral("Apple/MobileSync/Backup"));
    ASSERT_TRUE(QDir().mkpath(backups));
    make_sample(backups, false);
    const QString encrypted = make_sample(backups, true);
    const QString password =
        encrypted.section(QStringLiteral("Backup password: "), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    ASSERT_FALSE(password.isEmpty());

    auto window = open_export_page(2);
    ASSERT_TRUE(window);
    ExportPage& page = *window->export_page;
    save(window.get(), QStringLiteral("export_page_selected.png"));

    // The first load is held while it indexes, to show the load card at work.
    std::atomic<bool> indexing{false};
    QSemaphore resume;
    live.probes.load = [&](const QString& text) {
        if (text == QLatin1String("Indexing message details...") && !indexing.exchange(true)) {
            resume.acquire();
        }
    };

    // Load the first (plain or encrypted, whichever is newest), with the password where needed.
    const auto start_load = [&] {
        if (window->session().backup() && window->session().backup()->encrypted) {
            page.password->setText(password);
        }
        page.load_btn->click();
    };
    const auto load = [&] {
        start_load();
        return wait_until(
            [&] { return !test::job(*window, "conversationListJob").busy() && window->session().dataset(); },
            60000);
    };
    start_load();
    ASSERT_TRUE(wait_until([&] { return indexing.load(); }, 60000));
    save(window.get(), QStringLiteral("export_page_loading.png"));
    resume.release();
    ASSERT_TRUE(wait_until(
        [&] { return !test::job(*window, "conversationListJob").busy() && window->session().dataset(); },
        60000));
    // The conversation whose attachments need a decision shows every part of the summary.
    int review_row = 0;
    for (int row = 0; row < page.conversation_list->count(); ++row) {
        page.conversation_list->setCurrentRow(row);
        if (!page.review_candidates_btn->isHidden()) {
            review_row = row;
            break;
        }
    }
    ASSERT_TRUE(test::select_conversation_row(*window, review_row));
    page.conversation_list->scrollToItem(page.conversation_list->currentItem());
    save(window.get(), QStringLiteral("export_page_loaded.png"));
    save(&page, QStringLiteral("export_page_loaded_full.png"));

    // Every page, the welcome dialog and the guide book in both looks, the loaded Export page included.
    for (const QString& look : {QStringLiteral("Dark"), QStringLiteral("Light")}) {
        window->apply_theme(look);
        const QString suffix = QLatin1Char('_') + look.toLower() + QStringLiteral(".png");
        window->stack->setCurrentIndex(0);
        save(window.get(), QStringLiteral("precheck_page") + suffix);
        window->stack->setCurrentIndex(1);
        window->alternate_backup_btn->setChecked(true);
        window->alternate_backup_panel->show();
        save(window.get(), QStringLiteral("backup_page") + suffix);
        window->stack->setCurrentIndex(2);
        ASSERT_TRUE(wait_until([&] { return window->_rules_check_completed_this_visit; }));
        save(window.get(), QStringLiteral("export_page_loaded") + suffix);
        {
            dialogs::ScriptedDialogs scripted;
            scripted.answer_dialog([&](QDialog& dialog) {
                dialog.show();
                save(&dialog, QStringLiteral("welcome_dialog") + suffix);
                dialog.reject();
                return dialog.result();
            });
            window->header->getting_started_btn->click();
            scripted.answer_dialog([&](QDialog& dialog) {
                dialog.show();
                save(&dialog, QStringLiteral("guide_book") + suffix);
                dialog.findChild<QLineEdit*>()->setText(QStringLiteral("backup"));
                save(&dialog, QStringLiteral("guide_book_search") + suffix);
                dialog.reject();
                return dialog.result();
            });
            window->header->guide_book_btn->click();
            EXPECT_EQ(scripted.dialog_titles().size(), 2u);
        }
    }

    // The export options: as they start, then with the advanced filters open and every section shown,
    // down to the time row of a chosen day.
    ExportOptionsPanel& options = *page.options_panel;
    save(page.options_frame, QStringLiteral("export_options.png"));
    options.advanced_toggle->setChecked(true);
    for (QCheckBox* picker : {options.date_picker, options.direction_picker, options.participant_picker,
                              options.keyword_picker, options.attachment_picker}) {
        picker->setChecked(true);
    }
    for (QComboBox* list : {options.activity_year, options.activity_month, options.activity_day}) {
        ASSERT_GT(list->count(), 1);
        list->setCurrentIndex(1);
    }
    options.time_filter->setChecked(true);
    EXPECT_FALSE(options.time_row->isHidden());
    save(page.options_frame, QStringLiteral("export_options_advanced.png"));
    save(window.get(), QStringLiteral("export_page_advanced.png"));
    window->export_options->clear_export_options();
    options.advanced_toggle->setChecked(false);
    window->export_options->refresh_export_options();
    // The date range rows, and the rows an export shows (activity while it runs, "Open Folder" after).
    options.date_filter->setChecked(true);
    options.export_activity->show();
    options.result_row->show();
    save(page.options_frame, QStringLiteral("export_options_date_range.png"));
    options.export_activity->hide();
    options.result_row->hide();
    options.date_filter->setChecked(false);
    window->export_options->refresh_export_options();

    page.search->setText(QStringLiteral("555"));
    ASSERT_TRUE(test::select_conversation_row(*window, 0));
    save(window.get(), QStringLiteral("export_page_search.png"));
    page.search->clear();

    // The other sample, through the backup chooser.
    page.existing_toggle_btn->setChecked(true);
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupScanJob").busy(); }));
    page.backup_list->setCurrentRow(1);
    ASSERT_TRUE(load());
    ASSERT_TRUE(test::select_conversation_row(*window, 1));
    window->main_scroll->verticalScrollBar()->setValue(window->main_scroll->verticalScrollBar()->maximum());
    save(window.get(), QStringLiteral("export_page_chooser.png"));
    save(&page, QStringLiteral("export_page_chooser_full.png"));

    // The dialogs, on the plain sample: its stored files can be previewed and exported.
    if (window->session().backup()->encrypted) {
        page.backup_list->setCurrentRow(0);
        ASSERT_TRUE(load());
    }
    ASSERT_FALSE(window->session().backup()->encrypted);
    for (int row = 0; row < page.conversation_list->count(); ++row) {
        page.conversation_list->setCurrentRow(row);
        if (!page.review_candidates_btn->isHidden()) {
            ASSERT_TRUE(test::select_conversation_row(*window, row));
            break;
        }
    }
    ASSERT_FALSE(page.review_candidates_btn->isHidden());
    const QString folder = export_package(*window, home.file(QStringLiteral("Exports")));
    {
        dialogs::ScriptedDialogs scripted;
        scripted.answer_dialog([&](QDialog& dialog) {
            dialog.show();
            save(&dialog, QStringLiteral("review_dialog.png"));
            auto* list = dialog.findChild<QListWidget*>();
            if (list != nullptr && list->count() > 1) {
                list->setCurrentRow(1);
                save(&dialog, QStringLiteral("review_dialog_second_candidate.png"));
            }
            dialog.reject();
            return dialog.result();
        });
        page.review_candidates_btn->click();

        // A package with one changed file, so the report lists something.
        const QStringList copies =
            QDir(folder + QStringLiteral("/Attachments")).entryList(QDir::Files, QDir::Name);
        ASSERT_FALSE(copies.isEmpty());
        QFile changed(folder + QStringLiteral("/Attachments/") + copies.front());
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write("changed");
        changed.close();
        scripted.answer(QStringLiteral("Select Package"));
        scripted.answer_file(folder);
        scripted.answer_dialog([&](QDialog& dialog) {
            dialog.show();
            save(&dialog, QStringLiteral("verification_dialog.png"));
            dialog.accept();
            return dialog.result();
        });
        page.verify_package_btn->click();
        ASSERT_TRUE(wait_until([&] { return !test::job(*window, "packageVerifyJob").busy(); }, 60000));
        EXPECT_EQ(scripted.dialog_titles().size(), 2u);
    }
    window->main_scroll->verticalScrollBar()->setValue(window->main_scroll->verticalScrollBar()->maximum());
    save(window.get(), QStringLiteral("export_page_after_review.png"));

    // As narrow as the start-up sizing makes the window (on a small screen): the page scrolls sideways.
    window->resize(700, 520);
    window->main_scroll->verticalScrollBar()->setValue(0);
    save(window.get(), QStringLiteral("export_page_narrow.png"));

    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupSizeJob").busy(); }));
    window->close();
}

// The Pre-Check and Backup pages over the fake device tools: a PC without the tools, a phone that
// does not trust the PC yet, everything ready with the countdown running, a backup under way and a
// finished one, at the default size and at the narrowest.
TEST_F(ScreenshotTest, PreCheckAndBackupPages) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR)));
    const DeviceQuery query = test::fake_device_query(home);
    live.device.inspect = [query] { return inspect_direct_backup_state(query); };
    live.device.countdown_tick_ms = 600000; // hold the countdown at its first figure
    live.backup_run.free_space = [](const QString&) { return 120LL * 1024 * 1024 * 1024; };
    live.backup_run.keep_awake_on = [](QObject*, const std::function<void(bool)>& done) { done(true); };
    live.backup_run.keep_awake_off = [] { return true; };
    // A cancelled backup tool is killed at once.
    live.backup_run.kill_delay_ms = 0;
    auto window = std::make_unique<MainWindow>(test::live_services(live));
    window->resize(1100, 820);
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    const auto check = [&] {
        window->device_check->refresh_direct_connection();
        ASSERT_TRUE(wait_until([&] {
            return !test::job(*window, "deviceCheckJob").busy() && window->device_check->direct_state;
        }));
    };
    // The page as it stands, then the same in the dark look.
    const auto save_both = [&](const QString& name) {
        save(window.get(), name + QStringLiteral(".png"));
        window->apply_theme(QStringLiteral("Dark"));
        save(window.get(), name + QStringLiteral("_dark.png"));
        window->apply_theme(QStringLiteral("Light"));
    };
    // The message box that an action asks, drawn as the user sees it, in both looks; the action itself
    // gets no answer (as when the box is closed).
    const auto save_message = [&](const std::function<void()>& action, const QString& name) {
        dialogs::Message message;
        {
            dialogs::ScriptedDialogs scripted;
            action();
            ASSERT_EQ(scripted.messages().size(), 1u) << name.toStdString();
            message = scripted.messages().front();
        }
        for (const QString& look : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            window->apply_theme(look);
            QMessageBox box(window.get());
            dialogs::fill_message_box(box, message);
            box.show();
            ASSERT_TRUE(wait_until([&] { return box.windowHandle() && box.windowHandle()->isExposed(); }));
            save(&box, name + QLatin1Char('_') + look.toLower() + QStringLiteral(".png"));
        }
        window->apply_theme(QStringLiteral("Light"));
    };

    // Without the tools.
    home.set_env("PATH", home.file(QStringLiteral("empty")));
    ASSERT_TRUE(wait_until(
        [&] { return window->device_check->direct_state && !test::job(*window, "deviceCheckJob").busy(); }));
    save_both(QStringLiteral("precheck_no_tools"));

    test::FakeDevice fake(home);
    nlohmann::json& device = fake.add_device(test::OLD_UDID, QStringLiteral("pending"));
    device["values"]["ProductType"] = "iPhone17,1";
    device["values"]["DeviceName"] = "Anna's iPhone 16";
    fake.save();
    check();
    save_both(QStringLiteral("precheck_not_trusted"));
    save_message([&] { window->device_check->_show_precheck_required_for_backup(); },
                 QStringLiteral("dialog_precheck_required"));

    fake.device(test::OLD_UDID)["trust"] = "trusted";
    fake.save();
    window->_allow_precheck_auto_advance = true;
    check();
    ASSERT_TRUE(window->device_check->_precheck_countdown_active);
    save_both(QStringLiteral("precheck_ready_countdown"));
    save_message([&] { window->precheck_page->fix_trust_btn->click(); },
                 QStringLiteral("dialog_reset_trust"));
    save_message([&] { window->precheck_page->speed_help_btn->click(); },
                 QStringLiteral("dialog_speed_help"));
    window->resize(700, 520);
    save(window.get(), QStringLiteral("precheck_narrow.png"));
    window->resize(1100, 820);

    // A backup under way with a figure.
    window->device_check->_go_to_backup_from_precheck();
    ASSERT_EQ(window->stack->currentIndex(), 1);
    save_both(QStringLiteral("backup_page_ready"));
    live.backup_run.free_space = [](const QString&) { return 8LL * 1024 * 1024 * 1024; };
    save_message([&] { window->backup_page->start_btn->click(); }, QStringLiteral("dialog_low_disk_space"));
    ASSERT_FALSE(window->_direct_backup_running());
    live.backup_run.free_space = [](const QString&) { return 120LL * 1024 * 1024 * 1024; };
    fake.device(test::OLD_UDID)["backup"] = {{"template", fake.backup_template().toStdString()},
                                             {"scenario", "silent"}};
    fake.save();
    window->backup_page->start_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->_direct_backup_running(); }, 20000));
    {
        QFile log(*window->backup_job->direct_backup_log_path);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("\r[=====================                             ]  42% Finished\n");
    }
    ASSERT_TRUE(wait_until([&] { return window->backup_page->progress->value() == 42; }));
    save_both(QStringLiteral("backup_page_running"));
    window->resize(700, 520);
    save(window.get(), QStringLiteral("backup_page_running_narrow.png"));
    window->resize(1100, 820);
    window->backup_page->cancel_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !window->backup_job->job_active() && !window->_direct_backup_running(); }, 20000));
    save_both(QStringLiteral("backup_page_canceled"));

    // A finished backup, seen on the Backup page before the window moves on to Export.
    fake.device(test::OLD_UDID)["backup"] = {{"template", fake.backup_template().toStdString()}};
    fake.save();
    window->backup_page->start_btn->click();
    ASSERT_TRUE(wait_until([&] { return window->backup_job->completed_session(); }, 30000));
    save_both(QStringLiteral("backup_page_finished"));
    ASSERT_TRUE(wait_until([&] {
        return !test::job(*window, "backupScanJob").busy() && !test::job(*window, "backupSizeJob").busy();
    }));
    window->close();
}

// The reduction at work in the load card, then the reduced copy selected.
TEST_F(ScreenshotTest, BackupReduction) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR)));
    const QString backups = home.file(QStringLiteral("Apple/MobileSync/Backup"));
    ASSERT_TRUE(QDir().mkpath(backups));
    make_sample(backups, false);
    dialogs::ScriptedDialogs dialogs;

    auto window = open_export_page(1);
    ASSERT_TRUE(window);
    ExportPage& page = *window->export_page;

    QSemaphore reached;
    QSemaphore resume;
    live.backups.reduce = [&](const QString& source, const QString& password, const StatusCallback& status) {
        return compact_backup(source, password, [&](const QString& text) {
            status(text);
            if (text.startsWith(QStringLiteral("Preparing Quillbrook data... 1 /"))) {
                reached.release();
                resume.acquire();
            }
        });
    };
    dialogs.answer(QStringLiteral("Create Verified Archive"));
    page.reduce_btn->click();
    ASSERT_TRUE(wait_until([&] {
        return reached.available() > 0 &&
               page.load_activity_text->text().startsWith(QStringLiteral("Preparing"));
    }));
    save(window.get(), QStringLiteral("export_page_reducing.png"));
    resume.release();
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "reduceBackupJob").busy(); }, 60000));
    save(window.get(), QStringLiteral("export_page_reduced.png"));

    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupSizeJob").busy(); }));
    window->close();
}

// A backup of iOS 9.3.6 (Manifest.mbdb), listed, selected (the card and the list say it is in the older
// format) and loaded, beside the sample of today's format.
TEST_F(ScreenshotTest, ExportPageWithAnOlderBackup) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR)));
    const QString backups = home.file(QStringLiteral("Apple/MobileSync/Backup"));
    ASSERT_TRUE(QDir().mkpath(backups));
    make_sample(backups, false);
    make_sample(backups, false, true);
    auto window = open_export_page(2);
    ASSERT_TRUE(window);
    ExportPage& page = *window->export_page;
    page.existing_toggle_btn->setChecked(true);
    for (int row = 0; row < page.backup_list->count(); ++row) {
        if (page.backup_list->item(row)->text().contains(QStringLiteral("(older backup format)"))) {
            page.backup_list->setCurrentRow(row);
        }
    }
    ASSERT_TRUE(window->session().backup() && window->session().backup()->format == BackupFormat::Mbdb);
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupScanJob").busy(); }));
    page.load_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !test::job(*window, "conversationListJob").busy() && window->session().dataset(); },
        60000));
    ASSERT_TRUE(test::select_conversation_row(*window, 0));
    save(window.get(), QStringLiteral("export_page_older_backup.png"));
    ASSERT_TRUE(wait_until([&] { return !test::job(*window, "backupSizeJob").busy(); }));
    window->close();
}

} // namespace
} // namespace qb
