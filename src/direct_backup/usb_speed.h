#pragma once

#include <QString>
#include <optional>
#include <utility>

// How fast the iPhone's USB link is: "usb3", "usb2", "usb1" or "unknown", with a label for people.
namespace qb {

struct UsbConnectionClass {
    QString usb_class = QStringLiteral("unknown");
    QString label = QStringLiteral("Unknown");
    friend bool operator==(const UsbConnectionClass&, const UsbConnectionClass&) = default;
};

// Classifies text that describes USB devices: the first of the SuperSpeed, High Speed and Full/Low
// Speed patterns that matches wins; no match or empty text is "unknown".
UsbConnectionClass _classify_usb_text(const QString& text);

// The text the classification reads. On Windows: the friendly names and speed-related Plug and Play
// properties of Apple devices, from PowerShell. Elsewhere: one line per Apple USB device (vendor 05ac)
// under sysfs_root/bus/usb/devices with its negotiated link speed; when a device's serial number is
// the given identifier (without its dash) only that device is described, else every iPhone-class
// device, else every Apple device. Empty on any failure.
QString _usb_connection_text(const QString& udid = {}, const QString& sysfs_root = QStringLiteral("/sys"));

// Off Windows: whether an Apple USB device (vendor 05ac) is plugged in, as sysfs_root/bus/usb/devices
// shows it. Absent when that list cannot be read, and always on Windows.
std::optional<bool> apple_usb_device_present(const QString& sysfs_root = QStringLiteral("/sys"));

// The class of the link, from the text above. Never fails.
UsbConnectionClass _detect_usb_connection_class(const QString& udid = {},
                                                const QString& sysfs_root = QStringLiteral("/sys"));

} // namespace qb
