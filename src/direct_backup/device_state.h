#pragma once

#include "direct_backup/device_host.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// One snapshot of everything a backup needs on the PC and on the phone: the device tools, Apple's
// device service, the attached iPhone, its trust, encryption, storage and USB link.
namespace qb {

struct DirectBackupState {
    bool tools_ready = false;
    QString tools_path;
    bool service_present = false;
    bool service_running = false;
    QString service_name;
    QString service_display_name;
    QString udid;
    QStringList device_ids;
    int device_count = 0;
    bool multiple_devices = false;
    QString device_name;
    QString product_type;
    QString ios_version;
    bool trusted = false;
    std::optional<bool> backup_encryption_enabled;
    qint64 used_data_bytes = 0;
    qint64 total_data_bytes = 0;
    QString usb_connection_class = QStringLiteral("unknown");
    QString usb_connection_label = QStringLiteral("Unknown");
    QString error;
    // Linux: the service starts by itself when the iPhone is plugged in (it counts as running).
    bool service_starts_on_demand = false;

    bool device_connected() const { return !udid.isEmpty(); }
    bool ready_to_backup() const { return tools_ready && service_running && device_connected(); }
};

// How long each tool may take, and where the Linux backend looks. The defaults are the program's.
struct DeviceQuery {
    DeviceHost host = system_device_host();
    std::chrono::milliseconds list_timeout{10000};
    std::chrono::milliseconds value_timeout{10000};
    std::chrono::milliseconds validate_timeout{12000};
};

// Text helpers for tool output: the first non-blank line, trimmed; "true"/"yes"/"1" and
// "false"/"no"/"0" (any case) or undetermined; a non-negative decimal integer, else 0.
QString _first_line(const QString& text);
std::optional<bool> _bool_value(const QString& text);
qint64 _int_value(const QString& text);

// One value read from the phone (ideviceinfo -u ID -k KEY, with -q DOMAIN for a domain value); empty
// when the tool is missing, fails, times out or prints nothing.
QString _device_value(const QString& udid, const QString& key,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
QString _device_domain_value(const QString& udid, const QString& domain, const QString& key,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The identifiers of the attached phones in listing order (idevice_id -l); empty when the tools are
// missing or the listing fails. A time-out throws ToolTimeout.
QStringList connected_device_ids(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Builds a snapshot. Never fails: an unexpected failure ends the build with its message in `error`. A
// cancel (check_cancelled) is not a failure and passes as OperationCancelled.
DirectBackupState inspect_direct_backup_state(const DeviceQuery& query = {});

} // namespace qb
