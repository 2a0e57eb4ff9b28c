/*
 * Detects and starts the service that carries USB connections to the device. On Windows the
 * service is found through PowerShell and started by an elevated PowerShell command. Elsewhere
 * usbmuxd is detected through its socket, its installed program and udev rules, and it is started
 * with pkexec and systemctl. system_device_host supplies the paths these checks read.
 * _parse_apple_service, _parse_service_runtime and _watch_service_start work only on captured
 * output and on the callbacks they are given.
 */
#include "direct_backup/apple_service.h"

#include "direct_backup/system_packages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <set>

#ifdef Q_OS_WIN
#include "direct_backup/device_win32.h"
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace qb {
namespace {

// One success sentence is shared by both platforms and by the start watcher.
const QString RUNNING_MESSAGE = QStringLiteral("Apple connection service is running.");

#ifdef Q_OS_WIN
// The first service whose name or display name looks like Apple's mobile device service, as one line
// of JSON with its name, display name and status.
const char* const FIND_SERVICE_SCRIPT =
    "$ErrorActionPreference = 'SilentlyContinue'; "
    "$s = Get-Service -ErrorAction SilentlyContinue | Where-Object { $_.Name -match "
    "'(?i)Apple.*Mobile.*Device' "
    "-or $_.DisplayName -match '(?i)Apple.*Mobile.*Device' } | Select-Object -First 1; "
    "if ($s) { [pscustomobject]@{ Name = [string]$s.Name; DisplayName = [string]$s.DisplayName; "
    "Status = [string]$s.Status } | ConvertTo-Json -Compress }";
#else
const QString USBMUXD = QStringLiteral("usbmuxd");

// Whether something accepts connections on the Unix socket.
bool socket_accepts(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // A path that encodes to nothing, or that is too long for sun_path with room left for its
    // terminating zero, counts as not accepting.
    if (native.isEmpty() || native.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        return false;
    }
    // SOCK_CLOEXEC keeps the probe socket out of child processes started in the meantime.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::copy(native.cbegin(), native.cend(), address.sun_path);
    // A successful connect shows that something is listening. Nothing is sent, and the socket is
    // closed at once.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Whether udev starts usbmuxd when an iPhone is plugged in. A rule file in an earlier folder hides one
// of the same name in a later folder, as udev itself reads them.
bool udev_starts_usbmuxd(const QStringList& rule_dirs) {
    std::set<QString> seen;
    for (const QString& folder : rule_dirs) {
        const QFileInfoList rules =
            QDir(folder).entryInfoList({QStringLiteral("*.rules")}, QDir::Files, QDir::Name);
        for (const QFileInfo& rule : rules) {
            // seen holds the file names already taken, so the first folder with a given name
            // decides, and later copies are skipped even when the first one cannot be read.
            if (!seen.insert(rule.fileName()).second) {
                continue;
            }
            QFile file(rule.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            // Only the first 256 KiB of a rule file are read.
            const QByteArray text = file.read(256 * 1024);
            for (const QByteArray& line : text.split('\n')) {
                const QByteArray trimmed = line.trimmed();
                // A non-comment line that names usbmuxd together with SYSTEMD_WANTS or RUN counts;
                // these are plain substring tests.
                if (!trimmed.startsWith('#') && trimmed.contains("usbmuxd") &&
                    (trimmed.contains("SYSTEMD_WANTS") || trimmed.contains("RUN"))) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Whether the service answers now: its socket accepts, or the user pointed the tools at a muxer over
// the network. Unlike get_apple_service, a service started on demand does not count until it runs.
bool service_answers(const DeviceHost& host) {
    return host.usbmuxd_remote || socket_accepts(host.usbmuxd_socket);
}

bool is_service_name(const QString& name) {
    // A service name must start with a letter or digit and have at most 128 characters drawn from
    // letters, digits and @ . _ -, so it stays a single systemctl argument.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9@._-]{0,127}$"));
    return shape.match(name).hasMatch();
}
#endif

} // namespace

DeviceHost system_device_host() {
    DeviceHost host;
    host.usbmuxd_socket = QStringLiteral("/var/run/usbmuxd");
    // USBMUXD_SOCKET_ADDRESS set to "UNIX:/path" replaces the default socket, with the prefix
    // matched without regard to case. Any other non-empty value marks a remote muxer, whose local
    // socket is then never probed.
    const QString configured = qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS").trimmed();
    if (configured.startsWith(QLatin1String("UNIX:"), Qt::CaseInsensitive)) {
        host.usbmuxd_socket = configured.mid(5);
    } else if (!configured.isEmpty()) {
        host.usbmuxd_remote = true;
    }
    host.usbmuxd_programs = {QStringLiteral("/usr/sbin/usbmuxd"), QStringLiteral("/usr/bin/usbmuxd"),
                             QStringLiteral("/sbin/usbmuxd"), QStringLiteral("/usr/local/sbin/usbmuxd"),
                             QStringLiteral("/usr/local/bin/usbmuxd")};
    // Folders are listed in precedence order for udev_starts_usbmuxd, where the first folder
    // holding a name wins.
    host.udev_rule_dirs = {QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
                           QStringLiteral("/usr/local/lib/udev/rules.d"), QStringLiteral("/lib/udev/rules.d"),
                           QStringLiteral("/usr/lib/udev/rules.d")};
    host.sysfs_root = QStringLiteral("/sys");
    return host;
}

AppleService _parse_apple_service(const CapturedRun& run) {
    AppleService service;
    // A non-zero exit gives an empty service that is not present.
    if (run.exit_code != 0) {
        return service;
    }
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        // Lines that do not start with '{' are skipped. The first such line decides, and if it
        // does not parse as a JSON object the result is an empty service; later lines are not
        // tried.
        if (!trimmed.startsWith(QLatin1Char('{'))) {
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return AppleService{};
        }
        const QJsonObject object = document.object();
        service.present = true;
        service.name = object.value(QLatin1String("Name")).toVariant().toString();
        service.display_name = object.value(QLatin1String("DisplayName")).toVariant().toString();
        // Status is compared in lower case, so "Running" counts as running.
        service.running = object.value(QLatin1String("Status")).toVariant().toString().toLower() ==
                          QLatin1String("running");
        return service;
    }
    return service;
}

AppleServiceRuntime _parse_service_runtime(const QString& text) {
    static const QRegularExpression state(QStringLiteral("STATE\\s*:\\s*\\d+\\s+(\\w+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pid(QStringLiteral("PID\\s*:\\s*(\\d+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    AppleServiceRuntime runtime;
    // e.g. "STATE : 4 RUNNING" gives the state "running" and "PID : 1234" gives the pid 1234; a
    // missing field keeps its default.
    if (const QRegularExpressionMatch match = state.match(text); match.hasMatch()) {
        runtime.state = match.captured(1).toLower();
    }
    if (const QRegularExpressionMatch match = pid.match(text); match.hasMatch()) {
        runtime.pid = match.captured(1).toLongLong();
    }
    return runtime;
}

QString _start_service_parameters(const QString& name) {
    // The name is escaped by _powershell_quote into a single-quoted PowerShell string, and the
    // whole command goes in double quotes as one -Command argument.
    const QString command =
        QStringLiteral("Start-Service -Name '%1' -ErrorAction Stop").arg(_powershell_quote(name));
    return QStringLiteral("-NoProfile -ExecutionPolicy Bypass -Command \"%1\"").arg(command);
}

std::pair<bool, QString> _watch_service_start(const ServiceStartWatch& watch) {
    bool pending_seen = false;
    auto is_pending = [](const QString& state) {
        return state == QLatin1String("startpending") || state == QLatin1String("start_pending");
    };
    // The pause comes before each check, so the first status read happens one pause after the
    // start request.
    while (watch.elapsed_ms() < watch.limit_ms) {
        watch.pause();
        if (watch.service().running) {
            return {true, RUNNING_MESSAGE};
        }
        const QString state = watch.runtime().state;
        if (is_pending(state)) {
            pending_seen = true;
            // continue skips the stopped check for this round only; the loop condition still
            // bounds the time.
            continue;
        }
        // Stopped counts as failure only after a pending state has been seen; a stopped state
        // before any pending one lets polling go on.
        if (pending_seen && state == QLatin1String("stopped")) {
            return {false, RESTART_RECOMMENDED +
                               QStringLiteral("Apple Connection Service failed to start. The Apple "
                                              "service was installed, but stopped before "
                                              "startup completed.")};
        }
    }
    // After the time limit, a final state read picks the message. A start seen pending, or a
    // service that is stopped or still pending, suggests a restart; anything else, such as an
    // empty state from a failed query, says Windows reported no running service.
    const QString state = watch.runtime().state;
    if (pending_seen || state == QLatin1String("stopped") || is_pending(state)) {
        return {false,
                RESTART_RECOMMENDED + QStringLiteral("Apple Connection Service did not finish starting.")};
    }
    return {false,
            QStringLiteral("Apple Connection Service could not be started. Windows did not report a running "
                           "service.")};
}

#ifdef Q_OS_WIN

AppleService get_apple_service(const DeviceHost& /*host*/) {
    try {
        // Any exception while running PowerShell is read as no service found.
        return _parse_apple_service(_powershell_capture(QString::fromLatin1(FIND_SERVICE_SCRIPT)));
    } catch (const std::exception&) {
        return AppleService{};
    }
}

AppleServiceRuntime _apple_service_runtime(const QString& name) {
    try {
        const CapturedRun run =
            _run_capture({QStringLiteral("sc.exe"), QStringLiteral("queryex"), name}, std::chrono::seconds(5),
                         std::nullopt, OutputEncoding::SystemCodePage);
        // Stdout and stderr are parsed together, so the fields are found whichever stream carries
        // them; a thrown error gives an empty runtime.
        return _parse_service_runtime(run.out + QLatin1Char('\n') + run.err);
    } catch (const std::exception&) {
        return AppleServiceRuntime{};
    }
}

std::pair<bool, QString> start_apple_service(const QString& name, const DeviceHost& host) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return {false, QStringLiteral("Apple Mobile Device Service was not detected.")};
    }
    // A service that already runs returns before any elevation request, so no prompt appears.
    if (get_apple_service(host).running) {
        return {true, RUNNING_MESSAGE};
    }
    const std::intptr_t result =
        win32::shell_execute_runas(L"powershell.exe", _start_service_parameters(trimmed).toStdWString());
    // Negative results and results up to 32 are failures with different messages: e.g. -1 reports
    // that permission could not be requested, while 5 reports that it was not granted.
    if (result < 0) {
        return {false, QStringLiteral("Windows could not request administrator permission to start the Apple "
                                      "Connection Service.")};
    }
    if (result <= 32) {
        return {false,
                QStringLiteral("Windows administrator permission was not granted, so the Apple Connection "
                               "Service could not be started.")};
    }
    QElapsedTimer clock;
    clock.start();
    ServiceStartWatch watch;
    // The callbacks capture host and clock by reference, which is sound because
    // _watch_service_start returns before this function does.
    watch.service = [&host] { return get_apple_service(host); };
    watch.runtime = [trimmed] { return _apple_service_runtime(trimmed); };
    watch.pause = [] { QThread::msleep(500); };
    watch.elapsed_ms = [&clock] { return clock.elapsed(); };
    return _watch_service_start(watch);
}

#else

AppleService get_apple_service(const DeviceHost& host) {
    AppleService service;
    service.name = USBMUXD;
    service.display_name = QStringLiteral("usbmuxd (Apple USB device connections)");
    // When a remote muxer is configured, the local socket probe is skipped.
    const bool accepting = !host.usbmuxd_remote && socket_accepts(host.usbmuxd_socket);
    bool installed = false;
    for (const QString& program : host.usbmuxd_programs) {
        installed = installed || QFileInfo(program).isFile();
    }
    service.present = installed || accepting || host.usbmuxd_remote;
    if (!service.present) {
        // Without any sign of usbmuxd an empty service is returned, dropping the name and display
        // name set above.
        return AppleService{};
    }
    // A muxer the user pointed the tools at over the network is theirs to run; the device listing
    // tells whether it answers.
    service.running = accepting || host.usbmuxd_remote;
    // An installed but idle usbmuxd that udev starts on plug-in is reported as running with
    // starts_on_demand set, so callers can tell it apart from one that is already listening.
    if (!service.running && installed && udev_starts_usbmuxd(host.udev_rule_dirs)) {
        service.running = true;
        service.starts_on_demand = true;
    }
    return service;
}

AppleServiceRuntime _apple_service_runtime(const QString& /*name*/) {
    // Off Windows there are no runtime details, and the state stays empty.
    return AppleServiceRuntime{};
}

std::pair<bool, QString> start_apple_service(const QString& name, const DeviceHost& host) {
    const QString trimmed = name.trimmed();
    // The name must pass is_service_name before it reaches systemctl or the suggested command.
    if (trimmed.isEmpty() || !is_service_name(trimmed)) {
        return {false,
                QStringLiteral("The Apple device service (usbmuxd) was not detected; install usbmuxd and "
                               "check again.")};
    }
    // service_answers, unlike get_apple_service, does not count an on-demand start, so an idle
    // udev-started usbmuxd is still started here.
    if (service_answers(host)) {
        return {true, RUNNING_MESSAGE};
    }
    const QString by_hand = QStringLiteral("sudo systemctl start %1").arg(trimmed);
    const QString pkexec = find_pkexec();
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    // Without pkexec or systemctl on the search path, the user gets the manual command instead.
    if (pkexec.isEmpty() || systemctl.isEmpty()) {
        return {false,
                QStringLiteral("Quillbrook cannot ask for administrator rights on this computer; start the "
                               "service yourself with: %1")
                    .arg(by_hand)};
    }
    CapturedRun run;
    try {
        // Only Error from _run_capture becomes a message here; any other exception propagates to
        // the caller.
        run = _run_capture({pkexec, systemctl, QStringLiteral("start"), trimmed}, std::chrono::minutes(2));
    } catch (const Error& error) {
        return {false, error.message()};
    }
    // is_pkexec_refusal separates a refused authorisation from systemctl's own failures.
    if (is_pkexec_refusal(run.exit_code)) {
        return {false,
                QStringLiteral("Administrator permission was not granted, so the Apple connection service "
                               "could not be started.")};
    }
    if (run.exit_code != 0) {
        // The reason is the first line of stderr, or of stdout when stderr is blank, cut to 300
        // characters; when both are blank the exit code is shown, e.g. "exit code 5".
        const QString reason =
            (run.err.trimmed().isEmpty() ? run.out : run.err).trimmed().section(QLatin1Char('\n'), 0, 0);
        return {false, QStringLiteral("The Apple connection service could not be started (%1); try: %2")
                           .arg(reason.isEmpty() ? QStringLiteral("exit code %1").arg(run.exit_code)
                                                 : reason.left(300),
                                by_hand)};
    }
    // systemd reports the start at once; the socket follows within moments.
    QElapsedTimer clock;
    clock.start();
    // Polls every 250 ms for up to 10 seconds; e.g. a socket that appears after 1.2 s is found on
    // about the sixth check.
    while (clock.elapsed() < 10000) {
        if (service_answers(host)) {
            return {true, RUNNING_MESSAGE};
        }
        QThread::msleep(250);
    }
    // A start that systemctl reported but that never opened the socket ends with a prompt to
    // connect and unlock the device.
    return {false, QStringLiteral("The Apple connection service was started but does not accept connections; "
                                  "connect the iPhone, unlock it and check again.")};
}

#endif

} // namespace qb
