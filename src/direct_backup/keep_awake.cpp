#include "direct_backup/keep_awake.h"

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

#elif defined(QB_HAVE_DBUS)

namespace {

// The inhibitor lasts as long as its file descriptor stays open.
QMutex inhibitor_mutex;
QDBusUnixFileDescriptor inhibitor;

} // namespace

bool enable_keep_awake() {
    const QMutexLocker lock(&inhibitor_mutex);
    if (inhibitor.isValid()) {
        return true;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Quillbrook")
         << QStringLiteral("An iPhone backup is running.") << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const QDBusUnixFileDescriptor received = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!received.isValid()) {
        return false;
    }
    inhibitor = received;
    return true;
}

bool disable_keep_awake() {
    const QMutexLocker lock(&inhibitor_mutex);
    if (!inhibitor.isValid()) {
        return false;
    }
    // Closing the last copy of the descriptor ends the inhibitor.
    inhibitor = QDBusUnixFileDescriptor();
    return true;
}

#else

bool enable_keep_awake() {
    return false;
}

bool disable_keep_awake() {
    return false;
}

#endif

} // namespace qb
