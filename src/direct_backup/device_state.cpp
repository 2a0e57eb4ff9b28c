#include "direct_backup/device_state.h"

#include "common/error.h"
#include "direct_backup/apple_service.h"
#include "direct_backup/device_tools.h"
#include "direct_backup/tool_runner.h"
#include "direct_backup/usb_speed.h"

namespace qb {
namespace {

QString read_value(const QStringList& arguments, std::chrono::milliseconds timeout) {
    const QString program = _tool(OPTIONAL_TOOLS.first());
    if (!tool_installed(OPTIONAL_TOOLS.first())) {
        return {};
    }
    try {
        const CapturedRun run = _run_capture(QStringList{program} + arguments, timeout);
        return run.exit_code == 0 ? _first_line(run.out) : QString();
    } catch (const OperationCancelled&) {
        throw;
    } catch (const std::exception&) {
        // A value that cannot be read is simply not shown.
        return {};
    }
}

// What the device listing found: the identifiers, or that the device service did not answer.
struct DeviceListing {
    QStringList ids;
    bool service_unreachable = false;
};

DeviceListing list_devices(std::chrono::milliseconds timeout) {
    DeviceListing listing;
    if (!tools_ready()) {
        return listing;
    }
    const CapturedRun run =
        _run_capture({_tool(tool_file_name(QStringLiteral("idevice_id"))), QStringLiteral("-l")}, timeout);
    if (run.exit_code != 0) {
        // The tool's words when it cannot reach the service (usbmuxd on Linux).
        listing.service_unreachable =
            (run.err + QLatin1Char('\n') + run.out).contains(QLatin1String("Unable to retrieve device list"));
        return listing;
    }
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString id = line.trimmed();
        // The tool prints nothing but identifiers; a line of anything else is not a phone.
        if (is_device_identifier(id)) {
            listing.ids << id;
        }
    }
    return listing;
}

// An on-demand service (Linux: usbmuxd started by the system when an iPhone is plugged in) counts as
// running until the listing shows otherwise: when it cannot be reached while an Apple device is on the
// USB bus (or the bus cannot be seen), the system did not start it, and the user has to.
bool on_demand_service_down(const DirectBackupState& state, const DeviceListing& listing,
                            const DeviceQuery& query) {
    return state.service_starts_on_demand && listing.service_unreachable &&
           apple_usb_device_present(query.host.sysfs_root) != std::optional<bool>(false);
}

} // namespace

QString _first_line(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return {};
}

std::optional<bool> _bool_value(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("yes") || value == QLatin1String("1")) {
        return true;
    }
    if (value == QLatin1String("false") || value == QLatin1String("no") || value == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

qint64 _int_value(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok && value >= 0 ? value : 0;
}

QString _device_value(const QString& udid, const QString& key, std::chrono::milliseconds timeout) {
    return read_value({QStringLiteral("-u"), udid, QStringLiteral("-k"), key}, timeout);
}

QString _device_domain_value(const QString& udid, const QString& domain, const QString& key,
                             std::chrono::milliseconds timeout) {
    return read_value({QStringLiteral("-u"), udid, QStringLiteral("-q"), domain, QStringLiteral("-k"), key},
                      timeout);
}

QStringList connected_device_ids(std::chrono::milliseconds timeout) {
    return list_devices(timeout).ids;
}

DirectBackupState inspect_direct_backup_state(const DeviceQuery& query) {
    DirectBackupState state;
    try {
        state.tools_ready = tools_ready();
        state.tools_path = tools_location();
        const AppleService service = get_apple_service(query.host);
        state.service_present = service.present;
        state.service_running = service.running;
        state.service_name = service.name;
        state.service_display_name = service.display_name;
        state.service_starts_on_demand = service.starts_on_demand;
        if (!state.tools_ready || !state.service_running) {
            return state;
        }

        const DeviceListing listing = list_devices(query.list_timeout);
        if (on_demand_service_down(state, listing, query)) {
            state.service_running = false;
            return state;
        }
        const QStringList& ids = listing.ids;
        if (ids.isEmpty()) {
            return state;
        }
        state.device_ids = ids;
        state.device_count = static_cast<int>(ids.size());
        state.multiple_devices = ids.size() > 1;
        if (state.multiple_devices) {
            state.error =
                QStringLiteral("Multiple Apple devices detected (%1). Disconnect all but the iPhone you "
                               "want to back up.")
                    .arg(state.device_count);
            return state;
        }
        state.udid = ids.first();
        const auto value = [&](const char* key) {
            return _device_value(state.udid, QLatin1String(key), query.value_timeout);
        };
        const auto domain_value = [&](const char* domain, const char* key) {
            return _device_domain_value(state.udid, QLatin1String(domain), QLatin1String(key),
                                        query.value_timeout);
        };
        state.device_name = value("DeviceName");
        state.product_type = value("ProductType");
        state.ios_version = value("ProductVersion");

        const UsbConnectionClass usb = _detect_usb_connection_class(state.udid, query.host.sysfs_root);
        state.usb_connection_class = usb.usb_class;
        state.usb_connection_label = usb.label;

        state.backup_encryption_enabled = _bool_value(domain_value("com.apple.mobile.backup", "WillEncrypt"));

        const qint64 capacity = _int_value(domain_value("com.apple.disk_usage", "TotalDataCapacity"));
        const qint64 available = _int_value(domain_value("com.apple.disk_usage", "TotalDataAvailable"));
        if (capacity > 0 && available <= capacity) {
            state.total_data_bytes = capacity;
            state.used_data_bytes = capacity - available;
        }

        const CapturedRun validation =
            _run_capture({_tool(tool_file_name(QStringLiteral("idevicepair"))), QStringLiteral("-u"),
                          state.udid, QStringLiteral("validate")},
                         query.validate_timeout);
        state.trusted = validation.exit_code == 0;
    } catch (const OperationCancelled&) {
        throw; // not a finding about the device
    } catch (const std::exception& error) {
        state.error = error_message(error);
    }
    return state;
}

} // namespace qb
