// Pictures of the Export page as a user sees it, with the sample backups loaded, saved as PNG files in
// the build tree (screenshots/) so that anyone can look at the page without a phone. Runs under a
// virtual X server when one is available.
#include "compat/rules_update.h"
#include "support/scoped_tz.h"
#include "ui/conversation_loading.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/worker.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QWindow>
#include <atomic>
#include <memory>

namespace qb {
namespace {

using test::pump;
using test::UiTest;
using test::wait_until;

// Runs the sample-backup maker into the folder; returns what it printed.
QString make_sample(const QString& folder, bool encrypted) {
    QProcess maker;
    QStringList arguments{folder};
    if (encrypted) {
        arguments << QStringLiteral("--encrypted");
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

class ScreenshotTest : public UiTest {
protected:
    void save(QWidget* widget, const QString& name) {
        pump(150); // let layouts settle and the style paint
        const QImage image = widget->grab().toImage();
        EXPECT_TRUE(has_content(image)) << name.toStdString();
        const QString path = QDir(QStringLiteral(QB_SCREENSHOT_DIR)).filePath(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }

    test::ScopedTimeZone zone{"America/New_York"};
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

    auto window = std::make_unique<MainWindow>();
    // The picture must not depend on the network: the rules check answers "current".
    window->loading->rules_check = [](const QString&) {
        RulesUpdateResult result;
        result.status = QStringLiteral("current");
        return result;
    };
    window->resize(1100, 820);
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    ExportPage& page = *window->export_page;
    ASSERT_TRUE(wait_until([&] { return page.backup_list->count() == 2 && !window->backup_scan_worker; }));

    window->stack->setCurrentIndex(2);
    ASSERT_TRUE(wait_until([&] { return window->_rules_check_completed_this_visit; }));
    save(window.get(), QStringLiteral("export_page_selected.png"));

    // The first load is held while it indexes, to show the load card at work.
    std::atomic<bool> indexing{false};
    QSemaphore resume;
    window->loading->load_status_probe = [&](const QString& text) {
        if (text == QLatin1String("Indexing message details...") && !indexing.exchange(true)) {
            resume.acquire();
        }
    };

    // Load the first (plain or encrypted, whichever is newest), with the password where needed.
    const auto start_load = [&] {
        if (window->current_backup && window->current_backup->encrypted) {
            page.password->setText(password);
        }
        page.load_btn->click();
    };
    const auto load = [&] {
        start_load();
        return wait_until([&] { return !window->worker && window->loaded_dataset; }, 60000);
    };
    start_load();
    ASSERT_TRUE(wait_until([&] { return indexing.load(); }, 60000));
    save(window.get(), QStringLiteral("export_page_loading.png"));
    resume.release();
    ASSERT_TRUE(wait_until([&] { return !window->worker && window->loaded_dataset; }, 60000));
    // The conversation whose attachments need a decision shows every part of the summary.
    int review_row = 0;
    for (int row = 0; row < page.conversation_list->count(); ++row) {
        page.conversation_list->setCurrentRow(row);
        if (!page.review_candidates_btn->isHidden()) {
            review_row = row;
            break;
        }
    }
    page.conversation_list->setCurrentRow(review_row);
    page.conversation_list->scrollToItem(page.conversation_list->currentItem());
    save(window.get(), QStringLiteral("export_page_loaded.png"));
    save(&page, QStringLiteral("export_page_loaded_full.png"));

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
    page.conversation_list->setCurrentRow(0);
    save(window.get(), QStringLiteral("export_page_search.png"));
    page.search->clear();

    // The other sample, through the backup chooser.
    page.existing_toggle_btn->setChecked(true);
    ASSERT_TRUE(wait_until([&] { return !window->backup_scan_worker; }));
    page.backup_list->setCurrentRow(1);
    ASSERT_TRUE(load());
    page.conversation_list->setCurrentRow(1);
    window->main_scroll->verticalScrollBar()->setValue(window->main_scroll->verticalScrollBar()->maximum());
    save(window.get(), QStringLiteral("export_page_chooser.png"));
    save(&page, QStringLiteral("export_page_chooser_full.png"));

    // As narrow as the start-up sizing makes the window (on a small screen): the page scrolls sideways.
    window->resize(700, 520);
    window->main_scroll->verticalScrollBar()->setValue(0);
    save(window.get(), QStringLiteral("export_page_narrow.png"));

    ASSERT_TRUE(wait_until([&] { return !window->backup_size_worker; }));
    window->close();
}

} // namespace
} // namespace qb
