#include "direct_backup/keep_awake.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <memory>

#ifdef Q_OS_WIN
#include "direct_backup/device_win32.h"
#elif defined(QB_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QVariant>
#endif

namespace qb {

#ifdef Q_OS_WIN

namespace {
constexpr std::uint32_t ES_CONTINUOUS_FLAG = 0x80000000u;
constexpr std::uint32_t KEEP_AWAKE_FLAGS = 0x80000003u; // continuous, system and display required
} // namespace

bool enable_keep_awake() {
    return win32::set_thread_execution_state(KEEP_AWAKE_FLAGS);
}

bool disable_keep_awake() {
    return win32::set_thread_execution_state(ES_CONTINUOUS_FLAG);
}

void request_keep_awake(QObject* context, std::function<void(bool)> done) {
    // The setting belongs to the calling thread, so it is made here; it never waits.
    const bool accepted = enable_keep_awake();
    QMetaObject::invokeMethod(
        context, [done, accepted] { done(accepted); }, Qt::QueuedConnection);
}

#else

namespace {

#ifdef QB_HAVE_DBUS
// The inhibitor lasts as long as its file descriptor stays open. The mutex is never held while the
// login manager is asked, so a release never waits for an answer.
QMutex inhibitor_mutex;
QDBusUnixFileDescriptor inhibitor;
// Counts the releases: an answer to a request made before the last release is not kept.
quint64 releases = 0;

quint64 release_count() {
    const QMutexLocker lock(&inhibitor_mutex);
    return releases;
}

bool held() {
    const QMutexLocker lock(&inhibitor_mutex);
    return inhibitor.isValid();
}

// A sleep and idle inhibitor from the login manager (up to 5 seconds); invalid when there is none.
QDBusUnixFileDescriptor ask_login_manager() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Quillbrook")
         << QStringLiteral("An iPhone backup is running.") << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().value<QDBusUnixFileDescriptor>();
}

// Asks, and keeps the answer unless keep-awake was released after `asked` (the release count then).
bool enable_unless_released_since(quint64 asked) {
    if (held()) {
        return true;
    }
    const QDBusUnixFileDescriptor received = ask_login_manager();
    const QMutexLocker lock(&inhibitor_mutex);
    if (!received.isValid() || asked != releases) {
        return false; // a late answer goes with `received`
    }
    if (!inhibitor.isValid()) {
        inhibitor = received;
    }
    return true;
}
#else
quint64 release_count() {
    return 0;
}

bool enable_unless_released_since(quint64 /*asked*/) {
    return false;
}
#endif

} // namespace

bool enable_keep_awake() {
    return enable_unless_released_since(release_count());
}

bool disable_keep_awake() {
#ifdef QB_HAVE_DBUS
    const QMutexLocker lock(&inhibitor_mutex);
    ++releases;
    if (!inhibitor.isValid()) {
        return false;
    }
    // Closing the last copy of the descriptor ends the inhibitor.
    inhibitor = QDBusUnixFileDescriptor();
    return true;
#else
    return false;
#endif
}

void request_keep_awake(QObject* context, std::function<void(bool)> done) {
    const quint64 asked = release_count();
    auto promise = std::make_shared<QPromise<bool>>();
    // The watcher goes with context, and with it the answer.
    auto* watcher = new QFutureWatcher<bool>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        const bool accepted = watcher->future().resultCount() > 0 && watcher->result();
        watcher->deleteLater();
        done(accepted);
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, asked] {
        promise->addResult(enable_unless_released_since(asked));
        promise->finish();
    });
}

#endif

} // namespace qb
