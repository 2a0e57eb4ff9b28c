#include "ui_test_support.h"

#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/export_options.h"
#include "ui/export_page.h"

#include <QApplication>
#include <QDateTime>
#include <QListWidget>
#include <QSettings>
#include <QThread>
#include <QToolTip>
#include <stdexcept>
#include <string>

namespace qb::test {

bool select_conversation_row(MainWindow& window, int row) {
    window.export_page->conversation_list->setCurrentRow(row);
    return wait_until(
        [&] {
            return !test::job(window, "conversationReadJob").busy() &&
                   window.export_options->selected_messages;
        },
        30000);
}

std::shared_ptr<const LoadedDataset> empty_dataset(const BackupInfo& backup) {
    return std::make_shared<const LoadedDataset>(backup, std::nullopt,
                                                 JobWorkspace(QStringLiteral("conversation-list")),
                                                 ConversationLoad{.reader = BackupReader(backup.path)});
}

JobSlot& job(const QObject& window, const char* name) {
    auto* slot = window.findChild<JobSlot*>(QString::fromLatin1(name));
    if (slot == nullptr) {
        throw std::runtime_error(std::string("the window has no job slot ") + name);
    }
    return *slot;
}

void hide_tooltip() {
    QToolTip::hideText();
    EXPECT_TRUE(wait_until([] { return QToolTip::text().isEmpty(); }, 5000));
}

void UiTest::SetUp() {
    // Qt reads the settings location once per process; point it at this test's home explicitly.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.file(QStringLiteral(".config")));
    // The welcome dialog is modal: a window shown by a test would wait on it. Tests of the welcome itself
    // remove the key.
    QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .setValue(QStringLiteral("first_launch_guide_hidden"), true);
    QApplication::setQuitOnLastWindowClosed(false);
    // A window that lives past its automatic update check would ask the real update service; this one
    // has just been checked. Tests of that check set their own time.
    QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .setValue(QStringLiteral("last_update_check"), QDateTime::currentSecsSinceEpoch());
}

void UiTest::TearDown() {
    EXPECT_TRUE(wait_until([] { return Worker::running_count() == 0; }, 30000))
        << "a background job was still running after the test";
}

void answer_rules_current(MainWindow& window) {
    window.loading->rules_check = [](const QString&) {
        RulesUpdateResult result;
        result.status = QStringLiteral("current");
        return result;
    };
}

} // namespace qb::test
