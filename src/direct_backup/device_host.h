#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// Where the Linux backend looks for Apple's device service (usbmuxd) and the USB link. The program
// uses system_device_host(); tests point the fields at fake trees.
struct DeviceHost {
    QString usbmuxd_socket;       // the service's socket
    bool usbmuxd_remote = false;  // USBMUXD_SOCKET_ADDRESS names a network address instead
    QStringList usbmuxd_programs; // where the service's program is installed
    QStringList udev_rule_dirs;   // udev rule folders, highest priority first
    QString sysfs_root;           // "/sys"
};

// The real system: the socket from USBMUXD_SOCKET_ADDRESS ("UNIX:<path>") as the tools read it, else
// /var/run/usbmuxd; the usual program and rule folders.
DeviceHost system_device_host();

} // namespace qb
