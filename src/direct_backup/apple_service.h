#pragma once

#include "direct_backup/device_host.h"
#include "direct_backup/tool_runner.h"

#include <QString>
#include <functional>
#include <utility>

// Apple's mobile device service, through which the tools reach the phone: on Windows the Apple Mobile
// Device Service, on Linux usbmuxd.
namespace qb {

struct AppleService {
    bool present = false;
    bool running = false;
    QString name;
    QString display_name;
    // Linux: the system starts the service when an iPhone is plugged in and stops it after the last one
    // is unplugged. It then counts as running; it simply starts when the iPhone is connected.
    bool starts_on_demand = false;
};

// What Windows' service control tool says about a service: the lower-case state word ("running",
// "stopped", "start_pending", ... or "unknown") and its process id (0 when none).
struct AppleServiceRuntime {
    QString state = QStringLiteral("unknown");
    qint64 pid = 0;
};

// A message of start_apple_service that starts with this asks the caller to advise a restart; the
// text after the first colon is the detail.
inline const QString RESTART_RECOMMENDED = QStringLiteral("RESTART_RECOMMENDED:");

// Finds the service. Never fails: any failure gives the neutral record.
AppleService get_apple_service(const DeviceHost& host = system_device_host());

// The run-time state of a Windows service; "unknown" and 0 off Windows or on any failure.
AppleServiceRuntime _apple_service_runtime(const QString& name);

// Starts the service with administrator rights (Windows: the elevation prompt; Linux: pkexec
// systemctl start) and watches it come up. Returns success and a message for the user.
std::pair<bool, QString> start_apple_service(const QString& name,
                                             const DeviceHost& host = system_device_host());

// Pieces of the above, exposed for tests.
AppleService _parse_apple_service(const CapturedRun& run);
AppleServiceRuntime _parse_service_runtime(const QString& text);
QString _start_service_parameters(const QString& name);

struct ServiceStartWatch {
    std::function<AppleService()> service;
    std::function<AppleServiceRuntime()> runtime;
    std::function<void()> pause;        // half a second between passes
    std::function<qint64()> elapsed_ms; // monotonic
    qint64 limit_ms = 45000;
};
// Watches a requested start until the service runs, fails while pending, or the time is up.
std::pair<bool, QString> _watch_service_start(const ServiceStartWatch& watch);

} // namespace qb
