#pragma once

#include "backup/discovery.h"

#include <QString>
#include <optional>

namespace qb {

// What the support summary tells about the PC and the phone, taken from the newest device check.
struct SupportDevice {
    bool tools_ready = false;
    bool service_running = false;
    bool device_connected = false;
    bool trusted = false;
    QString model; // the device's own name with its model
    QString product_type;
    QString ios_version;
    QString usb_connection_label;
};

// The technical summary "Copy Support Info" puts on the clipboard, one "Label: value" line each. It
// names states, versions and models only: never a password, a key, message text or the backup's path.
// `device` is absent before any device check has finished; `rules_version` when no rules are active;
// `windows` picks how the operating-system line is labelled.
QString support_summary(const std::optional<SupportDevice>& device, const std::optional<BackupInfo>& backup,
                        std::optional<int> rules_version, bool windows);

} // namespace qb
