/*
 * Shared fixture and service builders for window tests. SetUp gives each test its own settings
 * location and stores two keys, so a shown window neither waits on the welcome dialog nor starts a
 * fresh update check. TearDown then waits for any background job to finish. services() keeps the
 * real services except the two network checks; recorded_services builds on it and records each
 * slow call, and live_services forwards every call to a struct the test may change. The remaining
 * helpers find a job slot by name, wait for a conversation read, hide tooltips and make an empty
 * dataset.
 */
#include "ui_test_support.h"

#include "common/error.h"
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

// Returns once the read job is idle and options for the selected messages are set, or false after
// 30 seconds.
bool select_conversation_row(MainWindow& window, int row) {
    window.export_page->conversation_list->setCurrentRow(row);
    return wait_until(
        [&] {
            return !test::job(window, "conversationReadJob").busy() &&
                   window.export_options->selected_messages;
        },
        30000);
}

// The dataset has no Messages database, its own workspace and a reader opened on the backup's
// path.
std::shared_ptr<const LoadedDataset> empty_dataset(const BackupInfo& backup) {
    return std::make_shared<const LoadedDataset>(backup, std::nullopt,
                                                 JobWorkspace(QStringLiteral("conversation-list")),
                                                 ConversationLoad{.reader = BackupReader(backup.path)});
}

// findChild searches all descendants by object name; a missing slot throws instead of returning
// null, so a wrong name fails the test rather than crashing it.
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

// The wait ends as soon as no worker runs, or fails the test after 30 seconds.
void UiTest::TearDown() {
    EXPECT_TRUE(wait_until([] { return Worker::running_count() == 0; }, 30000))
        << "a background job was still running after the test";
}

RulesUpdateResult rules_result(const QString& status) {
    RulesUpdateResult result;
    result.status = status;
    return result;
}

// Everything else comes from WindowServices::system(); only the rules and update checks are
// replaced with instant answers.
WindowServices services() {
    WindowServices services = WindowServices::system();
    services.export_.rules_check = [](const QString&) { return rules_result(QStringLiteral("current")); };
    services.updates.app_update_check = [](const QString&) { return UpdateInfo{}; };
    return services;
}

namespace {

// A function that calls whatever `live` holds when it is called.
template <class R, class... Args>
void forward(std::function<R(Args...)>& to, std::function<R(Args...)>& live) {
    // live is captured by reference, so each call uses whatever the member holds at that moment,
    // and live must outlive every window given these services.
    to = [&live](Args... args) -> R { return live(std::forward<Args>(args)...); };
}

// The same for a probe, which may be empty.
void forward_probe(StatusCallback& to, StatusCallback& live) {
    // An empty probe is skipped, since calling an empty std::function throws
    // std::bad_function_call.
    to = [&live](const QString& text) {
        if (live) {
            live(text);
        }
    };
}

} // namespace

WindowServices live_services(WindowServices& live) {
    // Copying first keeps every member not forwarded below at the value live held at this call.
    WindowServices services = live;
    forward(services.device.inspect, live.device.inspect);
    forward(services.device.install_tools, live.device.install_tools);
    forward(services.device.start_service, live.device.start_service);
    forward(services.device.launch_apple_install, live.device.launch_apple_install);
    forward(services.device.apple_installer_available, live.device.apple_installer_available);
    forward(services.backup_run.list_devices, live.backup_run.list_devices);
    forward(services.backup_run.free_space, live.backup_run.free_space);
    forward(services.backup_run.keep_awake_on, live.backup_run.keep_awake_on);
    forward(services.backup_run.keep_awake_off, live.backup_run.keep_awake_off);
    forward(services.backup_run.start_program, live.backup_run.start_program);
    forward(services.backups.scan, live.backups.scan);
    forward(services.backups.measure_folder, live.backups.measure_folder);
    forward(services.backups.reduce, live.backups.reduce);
    forward(services.export_.rules_check, live.export_.rules_check);
    forward(services.export_.clock, live.export_.clock);
    forward(services.export_.print_pdf, live.export_.print_pdf);
    forward(services.updates.app_update_check, live.updates.app_update_check);
    forward(services.updates.installer_download, live.updates.installer_download);
    forward(services.updates.start_installer, live.updates.start_installer);
    forward(services.updates.quit_application, live.updates.quit_application);
    forward_probe(services.probes.load, live.probes.load);
    forward_probe(services.probes.read, live.probes.read);
    forward_probe(services.probes.export_, live.probes.export_);
    return services;
}

void CallRecorder::record(const QString& name) {
    // One lock covers both lists, so each name and its time stay at the same index even when jobs
    // record from several threads.
    const QMutexLocker lock(&mutex_);
    calls_ << name;
    times_ << clock_.elapsed();
}

QStringList CallRecorder::calls() const {
    // A copy is returned under the lock, so the caller reads it without holding the mutex.
    const QMutexLocker lock(&mutex_);
    return calls_;
}

QList<qint64> CallRecorder::times() const {
    const QMutexLocker lock(&mutex_);
    return times_;
}

void CallRecorder::clear() {
    const QMutexLocker lock(&mutex_);
    calls_.clear();
    times_.clear();
}

WindowServices recorded_services(CallRecorder& recorder) {
    WindowServices services = test::services();
    // Every lambda captures the recorder by reference, so it must outlive the window; the device
    // check records the call, then throws, leaving no device state known.
    services.device.inspect = [&recorder]() -> DirectBackupState {
        recorder.record(QStringLiteral("device check"));
        throw Error(QStringLiteral("No device tools in this test."));
    };
    services.backups.scan = [&recorder](const StatusCallback&) {
        recorder.record(QStringLiteral("backup scan"));
        return std::vector<BackupInfo>{};
    };
    services.export_.rules_check = [&recorder](const QString&) {
        recorder.record(QStringLiteral("rules check"));
        return rules_result(QStringLiteral("current"));
    };
    services.updates.app_update_check = [&recorder](const QString&) {
        recorder.record(QStringLiteral("update check"));
        return UpdateInfo{};
    };
    return services;
}

} // namespace qb::test
